"""Things going wrong at the bench: a port with nothing behind it, a pager
that fails its verify, a rule letter typed wrong, and what the operator hears."""
import os
import wave

import harness as h
from harness import check


def test_unplugged_port_then_simulator_starts(folder, cleanup):
    h.write_settings(folder, D=2)
    sim = h.simulator(folder, cleanup, image=h.make_image(caps=[4242]), start=False)
    st = h.station(folder, cleanup, sim=sim).boot()
    check(not os.path.lexists(sim.link), "nothing behind the port yet")

    st.confirm("F1")
    st.wait_text("!! No connection !!", 25, 50)
    st.expect(50, 25, "!! No connection !!", 0x0C)
    reason = "%s: No such file or directory" % sim.link
    if len(reason) > 48:  # the path gives way from its left, the reason stays whole
        reason = "..." + reason[len(reason) - 45:]
    line = st.text(25)
    check(line.startswith(reason), "the reason on row 25 from column 1: %r" % line, st)
    _, attrs = st.span(1, 25, min(len(reason), 48))
    check(set(attrs) == {0x0C}, "reason in 0x0C: %s" % attrs, st)
    st.expect(18, 5, "-00032768", 0x3F)

    # Plug it in: the next F1 opens the port afresh.
    sim.start()
    st.confirm("F1")
    st.wait_text("Data read end", 25, 50)
    check(st.text(25).strip() == "Data read end", "the reason is gone", st)
    st.expect(18, 5, "0004242", 0x3F)


def tones(path):
    """(kind, ms, hz) runs of a mono 16-bit WAV: kind 'tone' or 'pause'; the frequency from zero crossings."""
    with wave.open(path) as w:
        rate = w.getframerate()
        raw = w.readframes(w.getnframes())
    samples = [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw), 2)]
    runs = []
    i, n = 0, len(samples)
    while i < n:
        j = i
        if samples[i] == 0:
            while j < n and samples[j] == 0:
                j += 1
            runs.append(("pause", 1000.0 * (j - i) / rate, 0))
        else:
            flips = 0
            while j < n and samples[j] != 0:
                if j > i and (samples[j] > 0) != (samples[j - 1] > 0):
                    flips += 1
                j += 1
            ms = 1000.0 * (j - i) / rate
            runs.append(("tone", ms, flips / 2 / (ms / 1000.0)))
        i = j
    return runs


def near(run, kind, ms, hz):
    """Durations come from the real clock: allow a little scheduling late, nothing early."""
    k, got_ms, got_hz = run
    return k == kind and ms - 3 <= got_ms <= ms + 40 and (hz == 0 or abs(got_hz - hz) <= 0.03 * hz + 2)


def test_sounds_of_good_and_failed_write_and_rule_error(folder, cleanup):
    h.write_settings(folder, D=2)
    wav = os.path.join(folder, "tones.wav")
    sim = h.simulator(folder, cleanup, image=h.make_image(caps=[3000]))
    st = h.station(folder, cleanup, sim=sim, env={"VANTIRO_SOUND": "wav:" + wav}).boot()

    st.confirm("F2")
    st.wait_text("Data write end", 25, 50)
    sim.command("fault verify-differs=5")
    st.confirm("F2")
    st.wait_text("!! Data error !!", 25, 50)

    # A letter that is no rule letter: the error box with its double tone.
    st.keys("Left")
    st.wait_cursor(16, 5)
    st.type("z")
    st.wait_text(" Inp ")
    st.keys("Enter")
    st.wait_text(" Rule error                 ", 12, 11)
    st.expect(11, 12, " Rule error                 ", 0x0C)
    check(st.at(21, 11, 10) == " Error !! ", "error box title", st)
    st.keys("Escape")
    st.wait_text(" Rule error ", gone=True)
    st.expect(16, 5, "A", 0x3F)

    runs = tones(wav)
    heard = [r for r in runs if r[0] == "tone"]
    check(len(heard) == 4, "four tones: %s" % runs)
    check(near(heard[0], "tone", 100, 1000), "good write: 1000 Hz for 100 ms, got %s" % (heard[0],))
    check(near(heard[1], "tone", 300, 70), "failed write: 70 Hz for 300 ms, got %s" % (heard[1],))
    check(near(heard[2], "tone", 200, 76), "err_beep first tone 76 Hz 200 ms, got %s" % (heard[2],))
    check(near(heard[3], "tone", 300, 76), "err_beep second tone 76 Hz 300 ms, got %s" % (heard[3],))
    gap = runs[runs.index(heard[3]) - 1]
    check(near(gap, "pause", 100, 0), "err_beep pause 100 ms, got %s" % (gap,))


if __name__ == "__main__":
    h.run([test_unplugged_port_then_simulator_starts, test_sounds_of_good_and_failed_write_and_rule_error])
