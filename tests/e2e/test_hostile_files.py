"""Files planted or broken in the working folder: an endless device as the
settings file, a FIFO as the image file, and saves under a file-size limit.
The station starts, tells what is wrong on row 25, and loses nothing."""
import os
import subprocess

import harness as h
from harness import check


def terminal_restored(st):
    """The pane after the station left: main screen, cursor shown, tty back in cooked mode with echo."""
    check(st.pane("#{alternate_on}") == "0", "alternate screen left", st)
    check(st.pane("#{cursor_flag}") == "1", "cursor visible", st)
    modes = subprocess.run(["stty", "-a", "-F", st.pane("#{pane_tty}")], capture_output=True, text=True).stdout.split()
    check("echo" in modes and "icanon" in modes, "the terminal echoes again: %s" % " ".join(modes), st)


def test_endless_devices_as_settings_reach_the_form(folder, cleanup):
    sim = h.simulator(folder, cleanup)
    for dev in ("/dev/zero", "/dev/urandom"):
        ini = os.path.join(folder, "vantiro.ini")
        if os.path.lexists(ini):
            os.unlink(ini)
        os.symlink(dev, ini)
        st = h.station(folder, cleanup, sim=sim)
        st.start()
        # A loader that read the device would never get this far.
        st.wait_text("Any key to continue.", 25, 30)
        st.keys("Enter")
        st.wait_text("vantiro.ini: not a regular file", 25, 1)
        st.expect(1, 25, "vantiro.ini: not a regular file", 0x0C)
        st.keys("F8")
        st.wait_text("Are you sure ? ", 25, 65)
        st.keys("y")
        check(st.exit_code() == 1, "quits normally")
        st.stop()
        os.unlink(st.exit_file)
        check(os.path.islink(ini) and os.readlink(ini) == dev, "the link is left as it was")


def test_fifo_as_image_file_neither_blocks_nor_is_replaced(folder, cleanup):
    wri = os.path.join(folder, "vantiro.wri")
    os.mkfifo(wri)
    sim = h.simulator(folder, cleanup)
    st = h.station(folder, cleanup, sim=sim).boot()
    st.wait_text("vantiro.wri: not a regular file", 25, 1)
    st.confirm("F3")
    st.wait_text("vantiro.wri: not a regular file", 25, 1)
    st.confirm("F4")
    st.wait_text("vantiro.wri: not a regular file", 25, 1)
    check(os.path.exists(wri) and not os.path.isfile(wri), "the FIFO is still there")


def test_file_size_limit_fails_the_saves_and_the_quit_waits(folder, cleanup):
    h.write_settings(folder, A=1)
    old = h.image_text([7] * 128)
    with open(os.path.join(folder, "vantiro.wri"), "wb") as f:
        f.write(old)
    sim = h.simulator(folder, cleanup)
    st = h.station(folder, cleanup, sim=sim, ulimit="-f 0").boot()
    st.keys("Space")  # a change to lose
    st.confirm("F4")
    st.wait_text("vantiro.wri: File too large", 25, 1)
    st.expect(1, 25, "vantiro.wri: File too large", 0x0C)
    # The auto save on quit fails as well: the station stays and says why.
    st.confirm("F8")
    st.wait_text("vantiro.wri: File too large", 25, 1)
    check(not os.path.exists(st.exit_file), "still running after the failed auto save", st)
    # Quitting once more leaves without saving, and gives the terminal back.
    st.confirm("F8")
    check(st.exit_code() == 1, "exit code 1")
    terminal_restored(st)
    check(st.file("vantiro.wri") == old, "the old image file is whole")
    left = sorted(n for n in os.listdir(folder) if n.startswith("vantiro."))
    check(left == ["vantiro.ini", "vantiro.wri"], "no temporary file left: %s" % left)


if __name__ == "__main__":
    h.run([test_endless_devices_as_settings_reach_the_form, test_fifo_as_image_file_neither_blocks_nor_is_replaced,
           test_file_size_limit_fails_the_saves_and_the_quit_waits])
