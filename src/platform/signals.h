// signals.h: the one place a process sets what its signals do.
//
// Every layer and front end that takes, ignores or blocks a signal does it
// here, so the flags, the empty handler mask and the "leave a disposition
// someone else chose" rule are written once.
//
//   Take            which current disposition a call may replace: any, only the default (a front end's
//                   own handler stays), or any but an ignore (started under nohup: kept so)
//   take_signals    handler for each of sigs, with sa_flags flags and an empty mask, where take allows
//   ignore_signals  SIG_IGN for each of sigs, where take allows
//   die_by_signal   the default disposition for sig, sig unblocked, then raised: a handler's last step
//                   (async-signal-safe)
//   exec_signals    in a forked child before exec: every disposition back to the default but those in
//                   ignored (which stay ignored across the exec), and nothing blocked (async-signal-safe)
//   block_signals   sigs blocked in the calling thread (and the threads it starts); the set, for a
//                   sigwait, sigtimedwait or signalfd on them; the mask before in *before when asked
//   restore_mask    the calling thread's mask back to one block_signals gave in *before
#pragma once

#include <csignal>
#include <initializer_list>

namespace vantiro::platform {

enum class Take { any, if_default, unless_ignored };

void take_signals(std::initializer_list<int> sigs, void (*handler)(int), int flags, Take take = Take::any);
void ignore_signals(std::initializer_list<int> sigs, Take take = Take::any);
[[noreturn]] void die_by_signal(int sig);
void exec_signals(std::initializer_list<int> ignored = {});
sigset_t block_signals(std::initializer_list<int> sigs, sigset_t* before = nullptr);
void restore_mask(const sigset_t& before);

}  // namespace vantiro::platform
