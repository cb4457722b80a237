#include "capcode/recalc.h"

#include "capcode/capcode.h"
#include "capcode/arith.h"
#include "image/pager_image.h"
#include "ui/alerts.h"

namespace vantiro::capcode {

namespace {

constexpr int32_t kKeepLowAndHigh = static_cast<int32_t>(0xFFFFF803);  // frame and phase bits cleared
constexpr int32_t kKeepPhase = static_cast<int32_t>(0xFFFFF80F);       // frame bits cleared

struct Sets {
  bool any = false;  // some SET bit is on, slot 0 included
  int m = 0;         // number of SET bits on
  int j = 0;         // first set-2 slot among 1..5, 0 when none
  int j2 = 0;        // where the count of SET bits from slot 0 up reaches 2
};

Sets count_sets() {
  Sets st;
  for (int k = 0; k < 6; ++k) {
    if (!image::slot_set(k)) continue;
    ++st.m;
    if (k >= 1 && st.j == 0) st.j = k;
    if (st.m == 2) st.j2 = k;
  }
  st.any = st.m > 0;
  return st;
}

bool in(int c, int lo, int hi) { return c >= lo && c <= hi; }
bool in_set2(int k) { return image::slot_set(k) != 0; }
int off(int k, int base) { return letter(k) - base; }

// c[from] - off(from) + off(to): the value slot `to` takes from the base of `from`.
int32_t rebase(int from, int to, int base) {
  return wrap_add(wrap_add(capcode[from], -off(from, base)), off(to, base));
}

// c[j] with its frame replaced by frame2 and, when phase_bits, its phase by phase_no.
int32_t with_set2_fields(int32_t x, bool phase_bits) {
  if (phase_bits)
    return (x & kKeepLowAndHigh) | (image::frame2() << 4) | (image::phase_no() << 2);
  return (x & kKeepPhase) | (image::frame2() << 4);
}

void mirror_set1(const Sets& st) {
  if (st.any) return;
  put_byte(image::kCollapse, (image::byte(image::kCollapse) & 0x8F) | (image::collapse1() << 4));
  set_frame2(image::frame1());
}

void set_toggled(const Sets& st, int s) {
  int r = letter(s);
  int base = r <= 'D' ? 'A' : r <= 'H' ? 'E' : 0;
  if (base == 0) return;
  if (s == st.j) {
    capcode[s] = st.m == 1 ? rebase(0, s, base) : rebase(st.j2, s, base);
  } else if (!in_set2(s)) {
    capcode[s] = rebase(0, s, base);
  } else if (st.m != 1) {
    capcode[s] = rebase(st.j, s, base);
  }
}

void rule_changed(const Sets& st, int s) {
  if (s == 0) {
    int r0 = letter(0);
    if (r0 > 'H') return;
    int base = r0 <= 'D' ? 'A' : 'E';
    for (int p = 0; p < 6; ++p)
      capcode[p] = in_set2(p) ? with_set2_fields(capcode[st.j], true) : rebase(0, p, base);
    return;
  }
  int r = letter(s);
  if (r > 'H') return;
  int base = r <= 'D' ? 'A' : 'E';
  if (!in_set2(s) || st.m == 1) {
    capcode[s] = wrap_add(capcode[0], off(s, base));
  } else if (s == st.j) {
    // Row j is the base of set 2 whatever its letter: it keeps its capcode and
    // the other set-2 rows follow c[j] - off(j), as every other path derives them.
    for (int p = st.j + 1; p < 6; ++p)
      if (in_set2(p)) capcode[p] = rebase(st.j, p, base);
  } else {
    capcode[s] = rebase(st.j, s, base);
  }
}

// Returns false when the entered capcode is rejected, with the reason in *why.
bool capcode_entered(const Sets& st, int s, ui::EditError* why) {
  const int j = st.j;
  if (s == 0) {
    int r0 = letter(0);
    int32_t c0 = capcode[0];
    if (in(r0, 'A', 'D')) {
      set_frame1(frame_of(c0));
      if (j == 0) set_frame2(frame_of(c0));
      put_byte(image::kPhase, (image::byte(image::kPhase) & 0x0F) | (phase_of(c0) << 4));
      for (int p = 0; p < 6; ++p) {
        if (!in_set2(p)) {
          capcode[p] = clamp_cap(wrap_add(capcode[0], off(p, 'A')));
        } else if (p == j) {
          capcode[p] = with_set2_fields(capcode[p], true);
        } else {
          int32_t v = rebase(j, p, 'A');
          capcode[p] = v > kCapMax ? capcode[j] : v;
        }
      }
    } else if (in(r0, 'E', 'H')) {
      set_frame1(frame_of(c0));
      if (j == 0) set_frame2(frame_of(c0));
      for (int p = 0; p < 6; ++p) {
        if (!in_set2(p))
          capcode[p] = rebase(0, p, 'E');
        else if (p == j)
          capcode[p] = with_set2_fields(capcode[p], false);
        else
          capcode[p] = rebase(j, p, 'E');
      }
    } else {
      for (int32_t& c : capcode) c = capcode[0];
    }
    return true;
  }

  const int r = letter(s);
  const int base = in(r, 'A', 'D') ? 'A' : in(r, 'E', 'H') ? 'E' : 0;
  if (base == 0) return true;  // U..Y and letters outside the families take the value untested
  const int32_t b = wrap_add(capcode[s], -off(s, base));
  if (s == j) {
    // The phase test and the new frame2 come from the base of set 2, c[j] - off(j),
    // the value the other set-2 rows are tested on and the production step keeps in phase.
    if (base == 'A' && phase_of(b) != image::phase_no()) {
      *why = ui::kPhaseError;
      return false;
    }
    set_frame2(frame_of(b));
    for (int p = 0; p < 6; ++p)
      if (in_set2(p)) capcode[p] = clamp_cap(rebase(j, p, base));
    return true;
  }
  int fs = in_set2(s) ? image::frame2() : image::frame1();
  if (frame_of(b) != fs) {
    *why = ui::kFrameError;
    return false;
  }
  if (base == 'A' && phase_of(b) != image::phase_no()) {
    *why = ui::kPhaseError;
    return false;
  }
  return true;
}

}  // namespace

void capcode_recalc(int type, int row) {
  const Sets st = count_sets();
  mirror_set1(st);
  const int s = row;
  switch (type) {
    case kRuleEdit:
      rule_changed(st, s);
      break;
    case kCapcodeEdit: {
      ui::EditError why = ui::kNoEditError;
      if (!capcode_entered(st, s, &why)) {
        ui::err_box(why);
        return;
      }
      break;
    }
    case kSetToggle:
      if (s == 0) return;  // the toggle has put slot 0 back into set 1
      set_toggled(st, s);
      break;
    default:
      return;  // frame and collapse entries need only the mirror
  }
  capcode_change();
}

}  // namespace vantiro::capcode
