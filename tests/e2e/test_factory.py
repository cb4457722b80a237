"""A production run in factory mode with both increments: pager after pager on
Space, one unit on a broken cable in the middle."""
import harness as h
from harness import check

PASS_TOP = "PPPP     A     SSS    SSS "
FAIL_TOP = "FFFFF    A     III   L    "
PROMPT = "Push [SPACE] to write Pager"
WRITING = "    [[[ Data Write ]]]     "
OFFSETS = [0, 1, 3, 0, 0, 0]      # letters A B D A A A


def first_image():
    c0 = 1000
    return h.make_image(caps=[c0 + o for o in OFFSETS], turnon=["LINE 7"], serial="00100", on=(0, 1, 2))


def form_values(st):
    return st.at(18, 5, 7), st.at(41, 14, 5)


def check_pager(img, c0, serial):
    caps = h.capcodes(img)
    check(caps == [c0 + o for o in OFFSETS], "pager %s capcodes %s, wanted slot 0 %d and offsets %s" % (
        serial, caps, c0, OFFSETS))
    check(h.serial_of(img) == serial, "serial %s, wanted %s" % (h.serial_of(img), serial))
    # The rule relations: set 1 follows slot 0's frame and phase.
    check(img[117] & 0x7F == (c0 >> 4) & 0x7F, "frame1 of %d" % c0)
    check((img[115] >> 4) & 3 == (c0 >> 2) & 3, "phase_no of %d" % c0)


def write_one(st, want_pass):
    """Space, then the banner; returns once the prompt for the next pager is back."""
    st.keys("Space")
    st.wait_text(PASS_TOP if want_pass else FAIL_TOP, 15, 50)
    top, attrs = st.span(50, 15, 26)
    check(set(attrs) == {0x0C}, "banner attribute", st)
    check(st.at(59, 14, 7) == " Write ", "banner title", st)
    return st


def test_production_run_with_a_broken_cable(folder, cleanup):
    h.write_settings(folder, D=2, R="ABDAAA", S=1, I=1, W=1)
    h.write_image(folder + "/vantiro.wri", first_image())
    sim = h.simulator(folder, cleanup)
    st = h.station(folder, cleanup, sim=sim).boot()
    st.wait_text(PROMPT, 22, 50)
    check(form_values(st) == ("0001000", "00100"), "first pager's values", st)

    c0, sn = 1000, 100
    eeproms = []
    for unit in range(21):
        broken = unit == 10
        if broken:
            sim.command("fault no-echo")
        before = sim.eeprom_bytes() if unit else None
        write_one(st, want_pass=not broken)
        if broken:
            st.wait_text("!! No connection !!", 25, 50)
            check(sim.eeprom_bytes() == before, "the broken unit got nothing")
            check(form_values(st) == ("%07d" % c0, "%05d" % sn), "the image is not stepped", st)
            # FAIL holds until a key.
            check(st.at(50, 22, 27) != PROMPT, "FAIL waits for a key", st)
            st.keys("Enter")
            sim.command("fault none")
        else:
            st.wait_text("Data write end", 25, 50)
            img = sim.eeprom_bytes()
            check_pager(img, c0, "%05d" % sn)
            eeproms.append(img)
            c0, sn = c0 + 1, sn + 1
            # The form already shows the next pager's values under the banner.
            check(form_values(st) == ("%07d" % c0, "%05d" % sn), "next pager on the form", st)
            st.keys("x")    # ends the PASS banner early; otherwise it goes by itself
        st.wait_text(FAIL_TOP if broken else PASS_TOP, 15, 50, gone=True)
        st.wait_text(PROMPT, 22, 50)
        check(st.text(25).strip() == "", "row 25 cleared after the banner", st)

    check(len(eeproms) == 20, "twenty pagers programmed")
    for a, b in zip(eeproms, eeproms[1:]):
        check(h.capcodes(b) == [c + 1 for c in h.capcodes(a)], "capcodes run on by one")
        check(int(h.serial_of(b)) == int(h.serial_of(a)) + 1, "serial numbers run on by one")
    check(h.serial_of(eeproms[-1]) == "00119" and h.capcodes(eeproms[-1])[0] == 1019, "no gap over the broken unit")
    check(st.file("vantiro.wri") == h.image_text(first_image()), "no auto save: the image file is untouched")
    check(st.highlighted() == [], "no cursor in factory mode", st)

    st.keys("F8")
    st.wait_text("Are you sure ? ", 25, 65)
    st.keys("y")
    check(st.exit_code() == 1, "exit code 1")


def test_pass_banner_closes_by_itself(folder, cleanup):
    h.write_settings(folder, D=2, W=1)
    sim = h.simulator(folder, cleanup)
    st = h.station(folder, cleanup, sim=sim).boot()
    st.wait_text(PROMPT, 22, 50)
    st.keys("Space")
    st.wait_text(WRITING, 22, 50)
    st.expect(50, 22, WRITING, 0x0B)
    st.wait_text(PASS_TOP, 15, 50)
    # No key: the banner goes after its 1.5 s and the prompt comes back.
    st.wait_text(PASS_TOP, 15, 50, gone=True, timeout=10)
    st.wait_text(PROMPT, 22, 50)


if __name__ == "__main__":
    h.run([test_production_run_with_a_broken_cable, test_pass_banner_closes_by_itself])
