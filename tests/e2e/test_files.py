"""Settings and image files written by hand, with odd values: the station
starts, works, and writes them back in its own clean form."""
import os

import harness as h
from harness import check

# CRLF line ends, a write mode and a page count out of range, a negative
# delay, a short rule line, a lower-case key (ignored) and a key seen twice.
HAND_INI = b"$W:1\r\n$c:1\r\n$O:9\r\n$D:-5\r\n$R:AB\r\n$W:7\r\n$S:1\r\n"

# Three lines only, lower-case hex, CRLF, labels wrong: bytes 0..47.
HAND_WRI = (b":99 e8 83 00 00 e9 83 00 00 00 00 00 00 00 00 00 00\r\n"
            b":xx 00 00 00 00 00 00 00 00 68 61 6e 64 20 6d 61 64\r\n"
            b"    65 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20\r\n")


def hand_image():
    img = [0] * 128
    img[0:8] = [0xE8, 0x83, 0, 0, 0xE9, 0x83, 0, 0]
    img[24:36] = [ord(c) for c in "hand made   "]
    img[36:48] = [0x20] * 12
    return img


def test_hand_written_files_are_read_and_written_back_clean(folder, cleanup):
    with open(os.path.join(folder, "vantiro.ini"), "wb") as f:
        f.write(HAND_INI)
    with open(os.path.join(folder, "vantiro.wri"), "wb") as f:
        f.write(HAND_WRI)
    sim = h.simulator(folder, cleanup)
    st = h.station(folder, cleanup, sim=sim).boot()

    # Write mode 7 runs as engineer mode, the page count as three pages.
    check(st.at(4, 2, 6) == "Read  ", "engineer captions", st)
    st.expect(25, 13, "Security code : ", 0x0B)
    st.expect(48, 4, "Omnibus data (Page 1)", 0x1F)
    for page in (2, 3, 1):
        st.keys("Home")
        st.wait_text("Omnibus data (Page %d)" % page, 4, 48)
    # The short rule line set the first two letters only.
    check("".join(st.at(16, y, 1) for y in range(5, 11)) == "ABAAAA", "rule letters", st)
    st.expect(18, 5, "0001000", 0x3F)
    st.expect(18, 6, "0001001", 0x0F)
    st.expect(10, 13, "hand made   ", 0x0F)
    check(st.at(10, 14, 12) == " " * 12, "line 2 blanks", st)
    check(st.file("vantiro.ini") == HAND_INI, "nothing rewritten at start")

    # It works: a write with no pacing, then a read back.
    st.confirm("F2")
    st.wait_text("Data write end", 25, 50)
    check(sim.eeprom_bytes() == hand_image(), "the pager holds the hand-made image")
    st.confirm("F1")
    st.wait_text("Data read end", 25, 50)

    # Both files come back in the station's own form.
    check(st.file("vantiro.ini") == b"$C:0\n$D:0\n$R:ABAAAA\n$A:0\n$O:3\n$M:1\n$S:1\n$I:0\n$W:0\n",
          "settings written back: %r" % st.file("vantiro.ini"))
    st.confirm("F4")
    h.wait_for(lambda: st.file("vantiro.wri") == h.image_text(hand_image()), "image written back clean")
    check(len(st.file("vantiro.wri")) == 416, "416 bytes")
    leftovers = [n for n in h.files(folder) if n.startswith("vantiro") and n not in
                 ("vantiro", "vantiro.ini", "vantiro.wri")]
    check(leftovers == [], "no temporary files left: %s" % leftovers)


if __name__ == "__main__":
    h.run([test_hand_written_files_are_read_and_written_back_clean])
