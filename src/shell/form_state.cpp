/*
 * Defines the form's one shared state and its reset.
 */
#include "shell/form_state.h"

namespace vantiro::shell {

FormState form;

// Fields added later reset too, from their member initializers.
void reset_form() { form = FormState{}; }

}  // namespace vantiro::shell
