"""The screen a user sees first: title, bar, frame, version box, the form of a
prepared image, the pager's version text, and a terminal that is resized."""
import os

import harness as h
from harness import check

ENGINEER_CAPTIONS = ["Read  ", "Write ", "Load  ", "Save  ", "      ", "      ", "Option", "Quit  "]
FACTORY_CAPTIONS = ["      ", "      ", "Load  ", "Save  ", "      ", "      ", "Option", "Quit  "]


def expect_bar(st, captions):
    for i, cap in enumerate(captions):
        st.expect(10 * i + 2, 2, "%d " % (i + 1), 0x1C)
        st.expect(10 * i + 4, 2, cap, 0x1F)
        if i < 7:  # the two columns between entries are never written
            st.expect(10 * i + 10, 2, "  ", 0x07)


def test_engineer_start_and_version_box(folder, cleanup):
    st = h.station(folder, cleanup).start()
    st.wait_text("Any key to continue.", 25, 30)
    title, attrs = st.span(1, 1, 80)
    check(title[1:18] == "         Vantiro " and title[0] == " " and title[79] == " ", "title %r" % title)
    check(attrs[0] == 0x07 and attrs[79] == 0x07 and set(attrs[1:79]) == {0x34}, "title attributes %s" % attrs)
    expect_bar(st, ENGINEER_CAPTIONS)
    # Screen frame rows 3 to 24; the version box over it.
    check(st.at(1, 3, 1) == "┌" and st.at(80, 3, 1) == "┐" and st.at(1, 24, 1) == "└" and st.at(80, 24, 1) == "┘",
          "screen frame", st)
    check(st.at(25, 9, 1) == "╔" and st.at(55, 9, 1) == "╗" and st.at(25, 16, 1) == "╚" and st.at(55, 16, 1) == "╝",
          "version box corners", st)
    check(st.at(36, 9, 9) == " Hello ! ", "version box title", st)
    st.expect(30, 12, "    Version 2.00     ", 0x0C)
    check(st.at(30, 11, 21).strip() == "Vantiro", "product line", st)
    st.expect(30, 25, "Any key to continue.", 0x0C)
    check(st.attr(1, 25) == 0x0C and st.at(1, 25, 29) == " " * 29, "row 25 cleared in 0x0C", st)

    # Any key, a function key too, takes the box away and shows the form.
    st.keys("F5")
    st.wait_text("Any key to continue.", gone=True)
    st.wait_text("No.", 4, 5)
    before = st.cells()
    check(st.text(25).strip() == "", "row 25 blank after the version box", st)

    st.keys("F9")
    st.wait_text("Any key to continue.", 25, 30)
    check(st.at(36, 9, 9) == " Hello ! ", "F9 shows the box again", st)
    st.keys("x")
    st.wait_text("Any key to continue.", gone=True)
    h.wait_for(lambda: st.cells() == before, "the screen exactly as before F9")
    # The key that closed the box opened no editor.
    check(" Input " not in st.text(), "no input box", st)


def test_factory_start_screen(folder, cleanup):
    h.write_settings(folder, W=1)
    st = h.station(folder, cleanup).start()
    st.wait_text("Any key to continue.", 25, 30)
    expect_bar(st, FACTORY_CAPTIONS)
    st.keys("Enter")
    st.wait_text("Push [SPACE] to write Pager", 22, 50)
    st.expect(50, 22, "Push [SPACE] to write Pager", 0x0B)
    check(st.highlighted() == [], "no cursor in factory mode", st)
    st.expect(25, 12, "Factory set", 0x1F)


# A prepared image: slot 0 short (cursor), slot 1 long, slot 2 short in set 2,
# slot 5 ON; messages with a NUL; factory data; a few omnibus options.
FORM_IMAGE = h.make_image(caps=[1234567, 12345678, 2000], turnon=["HELLO PAGER", "LINE 2"],
                          user=["USER1", "", "\x00MID"], serial="01234", on=(0, 5))


def form_image():
    img = list(FORM_IMAGE)
    img[124] |= 2                       # slot 2 in set 2
    img[116] = 0x53                     # collapse1 3, collapse2 5
    img[118] = 0x2A                     # frame2 42
    img[100], img[101], img[102] = 0x21, 0x43, (img[102] & 0xF0) | 5   # security code 12345
    img[105] = 0x7C                     # year 7, month 12 shown as C
    img[106] = 0x44                     # warranty 4
    img[107], img[108], img[109] = ord("K"), ord("X"), ord("7")
    img[110] = 0x0B                     # alert time 3 (8 sec), alarm time 1 (10 sec)
    img[112] = 0x0A                     # user msg 1st code 10: '*'
    img[111] = 0x04                     # out of range enabled
    return img


def test_form_of_prepared_image(folder, cleanup):
    img = form_image()
    h.write_image(os.path.join(folder, "vantiro.wri"), img)
    st = h.station(folder, cleanup).boot()
    for hx, hy, txt in [(5, 4, "No."), (10, 4, "fff"), (14, 4, "b"), (16, 4, "r"), (18, 4, "CAPCODE"),
                        (28, 4, "ON"), (31, 4, "SET"), (35, 4, "Phase"), (48, 4, "Omnibus data (Page 1)"),
                        (5, 12, "Turn on message"), (5, 17, "User message"), (25, 12, "Factory set")]:
        st.expect(hx, hy, txt, 0x1F)
    for i in range(6):
        st.expect(6, i + 5, "%d : " % (i + 1), 0x0B)
    frame1 = (1234567 >> 4) & 0x7F
    # Slot 0: frame dimmed (rule A), capcode under the cursor, short form and two blanks.
    st.expect(10, 5, "%03d" % frame1, 0x07)
    st.expect(14, 5, "3", 0x0F)
    st.expect(16, 5, "A", 0x0F)
    st.expect(18, 5, "1234567", 0x3F)
    st.expect(25, 5, "  ", 0x0F)
    st.expect(28, 5, "ON ", 0x0F)
    st.expect(32, 5, "1", 0x0F)
    st.expect(18, 6, "012345678", 0x0F)     # long capcode, nine places
    st.expect(28, 6, "OFF", 0x0F)
    st.expect(10, 7, "042", 0x07)           # slot 2 in set 2 shows frame2
    st.expect(14, 7, "5", 0x0F)
    st.expect(18, 7, "0002000", 0x0F)
    st.expect(32, 7, "2", 0x0F)
    st.expect(18, 8, "-00032768", 0x0F)     # an empty slot
    st.expect(28, 10, "ON ", 0x0F)
    phase = (1234567 >> 2) & 3
    st.expect(35, 5, "Single %s" % "abcd"[phase], 0x07)
    st.expect(35, 8, " 1: %03d 3" % frame1, 0x07)
    st.expect(35, 9, " 2: 042 5", 0x07)
    st.expect(6, 13, "1 : ", 0x0B)
    st.expect(10, 13, "HELLO PAGER ", 0x0F)
    st.expect(10, 14, "LINE 2      ", 0x0F)
    st.expect(10, 18, "USER1   ", 0x0F)
    st.expect(10, 20, " MID    ", 0x0F)     # NUL drawn as a blank
    for row, label, value in [(13, "Security code : ", "12345"), (14, "Serial No.    : ", "01234"),
                              (15, "Year          : ", "7"), (16, "Month         : ", "C"),
                              (17, "Warranty      : ", "4"), (18, "Factory       : ", "K"),
                              (19, "Model 1       : ", "X"), (20, "Model 2       : ", "7")]:
        st.expect(25, row, label, 0x0B)
        st.expect(41, row, value, 0x0F)
    for row, label, value in [(5, "Alert time        : ", "8 sec  "), (6, "Alarm time        : ", "10 sec "),
                              (7, "User msg 1st code : ", "*"), (8, "Out of range      : ", "Enable "),
                              (9, "FLEX time         : ", "Disable")]:
        st.expect(49, row, label, 0x0B)
        st.expect(69, row, value, 0x0F)


def test_f10_shows_pager_version_until_a_key(folder, cleanup):
    h.write_settings(folder, D=2)
    text = "VT-9 FLEX PAGER  FIRMWARE 4.56  BUILD 0042"
    sim = h.simulator(folder, cleanup, args=["--version-text", text])
    st = h.station(folder, cleanup, sim=sim).boot()
    since = sim.mark()
    st.keys("F10")
    st.wait_text(text, 25, 4)
    # The transfer ends with a break; keys typed before it belong to the transfer's Esc checks.
    sim.wait_log("pager: break", since + sim.log_text()[since:].find("version: CR"))
    st.expect(4, 25, text.ljust(76), 0x0C)
    check(st.at(1, 25, 3) == "   ", "columns 1 to 3 stay blank", st)
    # It stays: the station waits for a key. A status key proves nothing moved meanwhile.
    st.keys("x")
    st.wait_text(text, 25, 4, gone=True)
    check(st.text(25).strip() == "", "row 25 cleared after the key", st)
    check(" Input " not in st.text(), "the key only ended the wait", st)
    check("version: CR" in sim.log_text(), "the pager was asked for its version")


def test_resize_small_and_back(folder, cleanup):
    h.write_image(os.path.join(folder, "vantiro.wri"), form_image())
    st = h.station(folder, cleanup).boot()
    st.keys("Down", "Right")    # a cursor off its start, so the redraw has state to keep
    st.wait_cursor(28, 6)
    before = st.cells()
    st.resize(60, 20)
    st.wait_text("vantiro: terminal is 60x20, needs at least 80x25")
    st.resize(80, 25)
    st.wait_text("needs at least", gone=True)
    h.wait_for(lambda: st.cells() == before, "the exact screen after the resize back")
    # And it still answers keys.
    st.keys("Left")
    st.wait_cursor(18, 6)


if __name__ == "__main__":
    h.run([test_engineer_start_and_version_box, test_factory_start_screen, test_form_of_prepared_image,
           test_f10_shows_pager_version_until_a_key, test_resize_small_and_back])
