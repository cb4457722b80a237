/*
 * Renews a claim at moments chosen from a transfer's progress reports, while each renew also
 * restarts the station clock that the interval test for the later reports reads.
 */
#include "job/lease.h"

#include <utility>

#include "image/pager_image.h"
#include "platform/devices.h"
#include "record/record.h"

namespace vantiro::job {

namespace {
constexpr long long kEchoDeadlineMs = 2000;
}

// Negative pacing counts as none, so at 1000 ms each of the kImageBytes + 1 bytes is allowed 3000
// ms.
long long block_worst_ms(int pacing) {
  return static_cast<long long>(image::kImageBytes + 1) * (kEchoDeadlineMs + (pacing > 0 ? pacing : 0));
}

Lease::Lease(std::string claimer) : claimer_(std::move(claimer)), last_ms_(platform::now_ms()) {}

void Lease::renew(long long extra_ms) {
  if (claimer_.empty()) return;
  // A renew that fails changes nothing: the claim holds until its lease ends, as it would have.
  record::renew(claimer_.c_str(), record::kLeaseMs + extra_ms);
  last_ms_ = platform::now_ms();
}

void Lease::on_progress(const link::Progress& pr) {
  const bool phase_start = pr.done == 0 && pr.spinner == 0;
  if (pr.phase == link::Phase::sending) {
    if (phase_start) renew(block_worst_ms(link::pacing()));
    return;
  }
  if (phase_start) {
    renew(0);
    return;
  }
  if (pr.phase != link::Phase::storing && platform::now_ms() - last_ms_ >= kRenewMs) renew(0);
}

}  // namespace vantiro::job
