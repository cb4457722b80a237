"""Sessions in customer mode, the engineer switch over a customer settings
file, and quitting with auto save on and off."""
import os

import harness as h
from harness import check

OPTION_ENTRIES = ["RS232C       ", "Auto save    ", "CAP increment", "SN increment ", "Write mode   "]
ENGINEER_BAR = "".join(" %d %s " % (i + 1, c) for i, c in enumerate(
    ["Read  ", "Write ", "Load  ", "Save  ", "      ", "      ", "Option", "Quit  "]))


def settle(st):
    """Every key sent so far has been handled: the version box only opens after them."""
    st.keys("F9")
    st.wait_text("Any key to continue.", 25, 30)
    st.keys("Enter")
    st.wait_text("Any key to continue.", gone=True)


def expect_option_menu(st, offered, highlighted):
    st.wait_text("Option", 3, 65)
    for i in range(8):
        text = OPTION_ENTRIES[i] if i < offered else " " * 13
        st.expect(62, 4 + i, text, 0x3F if i == highlighted else 0x0F)


def pager_image():
    img = h.make_image(caps=[5000], serial="00777", on=(0,))
    img[100], img[101], img[102] = 0x21, 0x43, (img[102] & 0xF0) | 5
    return img


def test_customer_session(folder, cleanup):
    h.write_settings(folder, D=2, O=3, W=2)
    sim = h.simulator(folder, cleanup, image=pager_image())
    st = h.station(folder, cleanup, sim=sim).boot()
    check(st.text(2) == ENGINEER_BAR, "customer mode shows the engineer captions", st)

    st.confirm("F1")
    st.wait_text("Data read end", 25, 50)
    st.expect(18, 5, "0005000", 0x3F)
    # No factory data but the serial number, never highlighted.
    st.expect(25, 12, " " * 11, 0x0B)
    st.expect(25, 13, "Serial No.    : ", 0x0B)
    st.expect(41, 13, "00777", 0x07)
    for row in range(14, 21):
        st.expect(25, row, " " * 21, 0x0B)
    check("Security" not in st.text() and "Factory set" not in st.text(), "factory data hidden", st)
    # The read stored the settings: one omnibus page, customer mode kept.
    ini = st.file("vantiro.ini")
    check(b"$O:1\n" in ini and b"$W:2\n" in ini, "settings after the read: %r" % ini)

    # Three option entries; Up from the first wraps to the third.
    st.keys("F7")
    expect_option_menu(st, 3, 0)
    st.keys("Up")
    st.wait_text("CAP increment", 6, 62)
    h.wait_for(lambda: st.attr(62, 6) == 0x3F, "entry 3 highlighted")
    expect_option_menu(st, 3, 2)
    st.keys("Down")
    h.wait_for(lambda: st.attr(62, 4) == 0x3F, "Down wraps to entry 1")
    st.keys("Escape")
    st.wait_text("Option", 3, 65, gone=True)

    # One omnibus page: no page number, Home changes nothing.
    st.expect(48, 4, "Omnibus data ", 0x1F)
    check("(Page" not in st.text(4), "no page number", st)
    before = st.cells()
    st.keys("Home")
    settle(st)
    check(st.cells() == before, "Home does nothing in customer mode", st)

    # The cursor never reaches the factory group.
    stops = []
    for key in ["PgDn"] * 4 + ["Tab"] * 4:
        st.keys(key)
        settle(st)
        stops.append(st.highlighted()[0])
    check(stops == [(10, 13), (10, 18), (69, 5), (18, 5), (69, 5), (10, 13), (10, 18), (18, 5)],
          "cursor stops %s" % stops, st)

    # F10 does nothing: no traffic, nothing on row 25.
    since = sim.mark()
    st.keys("F10")
    settle(st)
    check("rx" not in sim.log_text()[since:], "F10 sent nothing")
    check(st.text(25).strip() == "", "row 25 blank", st)

    st.keys("F8")
    st.wait_text("Are you sure ? ", 25, 65)
    st.keys("y")
    check(st.exit_code() == 1, "exit code 1")


def test_engineer_switch_over_customer_settings(folder, cleanup):
    ini = h.write_settings(folder, D=2, O=2, W=2)
    sim = h.simulator(folder, cleanup, image=pager_image())
    st = h.station(folder, cleanup, sim=sim, args=["qj"]).boot()
    check(st.text(2) == ENGINEER_BAR, "engineer captions", st)
    check(st.file("vantiro.ini") == ini, "the switch does not rewrite the settings")
    st.expect(25, 12, "Factory set", 0x1F)
    st.expect(25, 13, "Security code : ", 0x0B)

    # Pages from the file: two, and Home steps through them.
    st.expect(48, 4, "Omnibus data (Page 1)", 0x1F)
    st.keys("Home")
    st.wait_text("Omnibus data (Page 2)", 4, 48)
    st.expect(49, 5, "User message      : ", 0x0B)
    st.keys("Home")
    st.wait_text("Omnibus data (Page 1)", 4, 48)
    st.expect(49, 5, "Alert time        : ", 0x0B)

    # Five option entries; Up from the first wraps to the fifth.
    st.keys("F7")
    expect_option_menu(st, 5, 0)
    st.keys("Up")
    h.wait_for(lambda: st.attr(62, 8) == 0x3F, "entry 5 highlighted")
    expect_option_menu(st, 5, 4)
    # Write mode: engineer is current, and with the switch Enter stores it.
    st.keys("Enter")
    st.wait_text("═Mode═", 9)
    for i, item in enumerate(["Enginner", "Factory ", "Customer"]):
        st.expect(64, 10 + i, item, 0x3F if i == 0 else 0x0F)
    st.keys("Enter")
    st.wait_text("═Mode═", 9, gone=True)
    h.wait_for(lambda: b"$W:0\n" in (st.file("vantiro.ini") or b""), "write mode 0 stored")
    check(st.file("vantiro.ini") == ini.replace(b"$W:2", b"$W:0"), "all nine lines: %r" % st.file("vantiro.ini"))
    st.keys("Escape")
    st.wait_text("Option", 3, 65, gone=True)

    # Engineer mode: F10 asks the pager.
    st.keys("F10")
    st.wait_text("PAGERSIM", 25, 4)


def quit_session(folder, cleanup, auto_save):
    h.write_settings(folder, A=auto_save)
    st = h.station(folder, cleanup).boot()
    # Switch slot 3 on: Right to the ON column, Down twice, Space.
    st.keys("Right")
    st.wait_cursor(28, 5)
    st.keys("Down", "Down")
    st.wait_cursor(28, 7)
    st.keys("Space")
    st.wait_text("ON ", 7, 28)
    # Declining the question changes nothing.
    st.keys("F8")
    st.wait_text("Are you sure ? ", 25, 65)
    st.keys("n")
    st.wait_text("Are you sure ? ", 25, 65, gone=True)
    settle(st)
    check(not os.path.exists(st.exit_file) and st.file("vantiro.wri") is None, "still running, nothing saved")
    st.keys("F8")
    st.wait_text("Are you sure ? ", 25, 65)
    st.keys("y")
    check(st.exit_code() == 1, "exit code 1")
    # The terminal is back: main screen, cursor shown, blank in its own colours.
    check(st.pane("#{alternate_on}") == "0", "alternate screen left")
    check(st.pane("#{cursor_flag}") == "1", "cursor visible")
    cells = st.screen()
    check(all(c.ch == " " and c.fg is None and c.bg is None and not c.blink for row in cells for c in row),
          "a cleared screen in the terminal's colours", st)
    return st


def test_quit_with_auto_save(folder, cleanup):
    st = quit_session(folder, cleanup, 1)
    want = [0] * 128
    want[124] = 1
    want[122] = 1       # every toggle puts slot 0 on
    check(st.file("vantiro.wri") == h.image_text(want), "the image saved on quit: %r" % st.file("vantiro.wri"))
    check(st.file("vantiro.ini") == h.write_settings(folder, A=1), "quitting does not write the settings")


def test_quit_without_auto_save(folder, cleanup):
    st = quit_session(folder, cleanup, 0)
    check(st.file("vantiro.wri") is None, "no image file without auto save")
    check(sorted(os.listdir(folder)) == ["exit-code", "vantiro", "vantiro.ini"], "files left: %s" % os.listdir(folder))


if __name__ == "__main__":
    h.run([test_customer_session, test_engineer_switch_over_customer_settings, test_quit_with_auto_save,
           test_quit_without_auto_save])
