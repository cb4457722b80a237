"""A technician at the bench: read a pager, keep a copy, change it, write it,
power-cycle it and read it back."""

import harness as h
from harness import check

# The pager as it comes in: slot 0 1000, slot 1 one above (letter B), slot 2
# three above (letter D), the rest equal to slot 0.
OLD_CAPS = [1000, 1001, 1003, 1000, 1000, 1000]


def old_pager():
    img = h.make_image(caps=OLD_CAPS, turnon=["OLD MESSAGE", "", ""], user=["CALL ME"], serial="00042",
                       on=(0, 1, 2))
    img[107] = ord("K")
    img[113] = 0x02        # FLEX time on
    return img


def edit_line(st, first, rest, box_title=" Input "):
    """Types into the field under the cursor: the first key opens the box, Enter takes the line."""
    st.type(first)
    st.wait_text(box_title)
    st.type(rest)
    st.keys("Enter")
    st.wait_text(box_title, gone=True)


def test_read_change_write_power_cycle_read(folder, cleanup):
    h.write_settings(folder, D=2)
    sim = h.simulator(folder, cleanup, image=old_pager())
    st = h.station(folder, cleanup, sim=sim).boot()

    st.confirm("F1")
    st.wait_text("Data read end", 25, 50)
    st.expect(50, 25, "Data read end", 0x0C)
    st.expect(18, 5, "0001000", 0x3F)
    st.expect(18, 6, "0001001", 0x0F)
    st.expect(10, 13, "OLD MESSAGE ", 0x0F)
    check(st.at(16, 5, 1) + st.at(16, 6, 1) + st.at(16, 7, 1) + st.at(16, 8, 1) == "ABDA",
          "rule letters derived from the pager", st)
    check(b"$R:ABDAAA\n" in st.file("vantiro.ini"), "the read stored the letters: %r" % st.file("vantiro.ini"))

    # Keep a copy of the pager as it came in.
    st.confirm("F4")
    h.wait_for(lambda: st.file("vantiro.wri") == h.image_text(old_pager()), "the backup image file")

    # Capcode 1: slot 0's related slots follow it.
    edit_line(st, "2", "000")
    st.wait_text("0002000", 5, 18)
    check([st.at(18, y, 7) for y in range(5, 11)] == ["0002000", "0002001", "0002003", "0002000", "0002000",
                                                        "0002000"], "related capcodes follow", st)
    # The turn-on message, first line.
    st.keys("PgDn")
    st.wait_cursor(10, 13)
    edit_line(st, "N", "EW MESSAGE")
    st.wait_text("NEW MESSAGE ", 13, 10)

    since = sim.mark()
    st.confirm("F2")
    st.wait_text("Data write end", 25, 50)
    check("write data: stored" in sim.log_text()[since:], "the pager stored the data")
    want = old_pager()
    for k, c in enumerate([2000, 2001, 2003, 2000, 2000, 2000]):
        want[4 * k:4 * k + 4] = h.encode_capcode(c)
    want[24:36] = [ord(c) for c in "NEW MESSAGE "]
    want[115] = (want[115] & 0x0F) | ((2000 >> 2) & 3) << 4
    want[117] = want[118] = (2000 >> 4) & 0x7F
    got = sim.eeprom_bytes()
    masked = [b & (0x3F if i == 112 else 0xFF) for i, b in enumerate(got)]
    check(masked == want, "EEPROM after the write:\n%s\nwanted:\n%s" % (h.image_text(got), h.image_text(want)))

    # Power-cycle: a new simulator from the EEPROM it saved.
    sim.stop()
    sim.start()

    # Load the copy: the old values are back on the form.
    st.confirm("F3")
    st.wait_text("OLD MESSAGE ", 13, 10)
    st.wait_text("0001000", 5, 18)

    st.confirm("F1")
    st.wait_text("Data read end", 25, 50)
    st.wait_text("NEW MESSAGE ", 13, 10)
    check([st.at(18, y, 7) for y in range(5, 8)] == ["0002000", "0002001", "0002003"], "new capcodes read", st)
    st.expect(35, 5, "Single a ", 0x07)
    st.expect(10, 18, "CALL ME ", 0x0F)

    st.keys("F8")
    st.wait_text("Are you sure ? ", 25, 65)
    st.keys("y")
    check(st.exit_code() == 1, "exit code 1")
    check(st.file("vantiro.wri") == h.image_text(old_pager()), "auto save off: the copy is untouched")


if __name__ == "__main__":
    h.run([test_read_change_write_power_cycle_read])
