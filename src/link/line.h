// line.h: the context of one pager line, handed to the link as a value.
//
// What a transfer needs to know about its line besides the bytes: which
// port and device, the pacing, whether row 25 shows the phases, and whom to
// tell where it is. A process drives one line at a time; a station of several
// lines runs each in a process of its own (the gang's workers).
//
//   use_line   the line every later link call drives; Line{} is the form's own
//   line       the line in use
//   pacing     the pacing unit in ms that the line uses now
//   port_no    the port number the line uses now
//   stop_asked the line's stop hook says stop (false without one)
//
// The progress hook is called at the start of each phase (done 0), after every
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

#include "link/phases.h"

namespace vantiro::link {

struct Progress {
  Phase phase;
  int done;     // bytes (connecting: attempts) so far
  int total;    // of a block, 0 when not counted
  int spinner;  // storing: 1..6, else 0
};

struct Line {
  int port = -1;              // the serial backend's port number; -1: settings::com_port
  std::string device;         // the device that port opens; "": the number's own (platform::com_device)
  int delay = -1;             // the pacing unit in ms; -1: settings::delay_second
  bool row25 = true;          // phases, marks, spinner and version text drawn on row 25
  std::function<void(const Progress&)> progress;  // none: nobody follows the transfer
  std::function<bool()> stop;                     // none: only the keyboard's Esc stops a wait
  // Set: a write first reads the pager in its own connection, and when this says the read-back
  // (image::data_red) is the pager it must not write, sends nothing more and returns kNoError.
  std::function<bool()> same_pager;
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
