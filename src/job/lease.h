// lease.h: a claim kept alive while its transfer runs.
//
// A claim lapses record::kLeaseMs after its last claim or renew; a slow line
// (pacing 1000 ms) takes longer than that for one write. So the job renews it
// at the start of every phase and every kRenewMs on the station's clock, but
// never while the write sends or the pager stores: a store that stalls there
// for its deadline would cost the bytes theirs. The renew at the start of the
// sending covers the whole block instead, whatever its pacing.
//
//   Lease(claimer)  follows claimer's claim; "" follows nothing
//   on_progress     renews as the progress of the transfer asks
#pragma once
#include <string>

#include "link/line.h"

namespace vantiro::job {

constexpr long long kRenewMs = 30000;

class Lease {
 public:
  explicit Lease(std::string claimer);
  void on_progress(const link::Progress& pr);

 private:
  void renew(long long extra_ms);
  std::string claimer_;
  long long last_ms_ = 0;   // station clock at the last renew (or the claim)
};

// The longest a data block can take at pacing ms: every byte's echo deadline and its pause.
long long block_worst_ms(int pacing);

}  // namespace vantiro::job
