// form_state.h: what the form carries from one pass of its main loop to the next.
//
// A pass shows the latest transfer's result on row 25 (and, in factory mode,
// its banner) and then takes one key; the key's command leaves its result
// here for the next pass. Only the form has these: a headless command or the
// gang's worker reads a job's result from its job::Outcome.
//
//   form        the one set, for the form's run
//   reset_form  back to the start values below
#pragma once

#include "link/results.h"

namespace vantiro::shell {

struct FormState {
  int result = link::kNoError;  // the latest transfer's link::Result, for the next pass and the beep
  int quit_unsaved = 0;         // 1 after an auto save on quit failed: the next quit goes without saving
};

extern FormState form;

void reset_form();

}  // namespace vantiro::shell
