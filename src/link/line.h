// line.h: the context of one pager line, handed to the link as a value.
//
// What a transfer needs to know about its line besides the bytes: which
// port and device, the pacing, and whom to tell where it is. The link draws
// nothing: a front end that shows a transfer (the form's row 25) observes it.
// A process drives one line at a time; a station of several
// lines runs each in a process of its own (the gang's workers).
//
//   use_line   the line every later link call drives; Line{}: the settings' port and pacing, no hooks
//   line       the line in use
//   pacing     the pacing unit in ms that the line uses now
//   port_no    the port number the line uses now
//   stop_asked the line's stop hook says stop (false without one)
//
// The observer sees every step of the conversation as an Event, in order: a
// phase begun, a connect attempt, each byte of a block, a write request the
// pager took, each turn of the store's spinner, the version text's start and
// each of its characters. The progress hook, for followers, is called at the
// start of each phase (done 0), after every
// byte of a block (done of total), at each connect attempt and at each turn of
// the store's spinner (1..6). The stop hook is polled wherever an Esc may end a
// wait, and ends it the way an Esc does; besides, it ends every other wait
// before a write's data block (the echo of a sent byte, the pauses, the
// connect's further attempts), so a stopped transfer sends nothing more but
// its break. Whatever wakes the waits for it (a signal's key) comes through
// the keyboard.
#pragma once

#include <functional>
#include <string>

#include "image/pager_image.h"
#include "link/phases.h"

namespace vantiro::link {

struct Progress {
  Phase phase;
  int done;     // bytes (connecting: attempts) so far
  int total;    // of a block, 0 when not counted
  int spinner;  // storing: 1..6, else 0
};

struct Event {
  enum class Kind { phase, attempt, byte, request_taken, spinner, version_begin, version_char };
  Kind kind;
  Phase phase;
  int value = 0;  // attempt: 1..3; byte: bytes of the block so far; spinner: 1..6; version_char: the byte
};

struct Line {
  int port = -1;              // the serial backend's port number; -1: settings::current.com_port
  std::string device;         // the device that port opens; "": the number's own (platform::com_device)
  int delay = -1;             // the pacing unit in ms; -1: settings::current.delay_second
  std::function<void(const Event&)> observe;      // none: nobody shows the transfer
  std::function<void(const Progress&)> progress;  // none: nobody follows the transfer
  std::function<bool()> stop;                     // none: only the keyboard's Esc stops a wait
  // Set: a write first reads the pager in its own connection, and when this says the pager it
  // read is one it must not write, sends nothing more and returns kNoError.
  std::function<bool(const image::Image& pager)> same_pager;
  // Set: called once in a write, after the pager has acknowledged the connect (and after same_pager)
  // and before the write's preparation: the caller's own step there (the guard's claim). False: the
  // write sends nothing more and returns kNoError; its break follows as after any transfer.
  std::function<bool()> connected;
  bool whole_verify = false;  // a verify that found a difference still reads the rest of the block, for the record
  // Called once the pager has taken a write request, just before the first
  // data byte: from then on nothing cuts the block short, and the pager may
  // hold the image whatever the write's result. False: the block must not
  // begin (its identity could not be marked used); the write ends there as a
  // stop would, with the pager untouched.
  std::function<bool()> block;
};

void use_line(Line l);
const Line& line();
int pacing();
int port_no();
bool stop_asked();

}  // namespace vantiro::link
