#!/usr/bin/env python3
"""Writes "Reading before install.pdf", the help document the Help button opens.

Plain PDF 1.4 with the standard Helvetica fonts, no dependencies: run it again after
editing the text below."""
import sys

TITLE = "Velmar-loader - Reading before install"
PAGES = [[
    ("h", "What this program does"),
    ("p", "Velmar-loader replaces the firmware of the Velmar installation tester: its storage and"),
    ("p", "application images, its bootloader, and its two measurement microcontrollers (M16C, R8C)."),
    ("p", "It also offers a clean-up that returns an instrument to normal use with the PC software."),
    ("h", "Before you start"),
    ("p", "- Charge the Velmar or connect its mains adapter. A power cut during an update can leave"),
    ("p", "  the instrument without working firmware."),
    ("p", "- Use the USB cable delivered with the instrument; do not use a hub."),
    ("p", "- Close other programs that may use serial ports (terminal programs, modem managers)."),
    ("p", "- Linux: your user must be in the 'dialout' group (sudo usermod -aG dialout $USER, then"),
    ("p", "  log in again). The instrument appears as /dev/ttyUSB0 or similar."),
    ("h", "The update, step by step"),
    ("p", "1. Press 'Upgrade of Velmar ...' and follow the instructions: connect the cable, start the"),
    ("p", "   instrument on 'Zs', press the four keys together and keep OK pressed until the"),
    ("p", "   bootloader starts. Then press 'Next...'."),
    ("p", "2. The program finds the instrument, reads its serial number and starts writing. The lights"),
    ("p", "   of the Data, Appli and Measure groups show which steps have been reached."),
    ("p", "3. When a window asks for a restart (three keys or four keys), do it, wait for the beep,"),
    ("p", "   then press 'Next...'. Never press 'Next...' before the instrument has restarted."),
    ("p", "4. At the end, 'Done with succes.' appears: disconnect the cable; the instrument is ready."),
    ("p", "Do not disconnect the USB cable while the red warning line blinks."),
], [
    ("h", "If something goes wrong"),
    ("p", "'Transfer interrupted !' means the update stopped. The program has removed its markers and"),
    ("p", "restarted the instrument. Close the program and run it again. Every command and answer is"),
    ("p", "in the file Velmar.log in the folder you started the program from: keep it for support."),
    ("p", "'The software has not detected the Velmar.' means no instrument answered: follow the"),
    ("p", "procedure shown, and check the cable, the port permissions and that no other program"),
    ("p", "holds the port. With another USB adapter, start the program with --port /dev/ttyUSB1."),
    ("h", "Clean-up"),
    ("p", "If the instrument no longer works with the PC software after an interrupted update, press"),
    ("p", "the clean-up button, follow the same instructions and press 'Next...'. The instrument"),
    ("p", "restarts; no firmware is written."),
    ("h", "Files beside the program"),
    ("p", "version/                  the firmware images of this release"),
    ("p", "Velmar-loader.ini         the steps to run, the language and the expected checksums"),
    ("p", "Velmar-loader.idcodes     the flash ID codes of the microcontrollers (installation setting)"),
    ("p", "Velmar-loader-1/2/3.ui    the windows; they can be edited with Qt Designer"),
    ("h", "Trying it without an instrument"),
    ("p", "velmar-loader --simulate runs the whole update against a virtual instrument."),
]]


def page_stream(lines, number):
    out = ["BT"]
    if number == 1:
        out += ["/F2 17 Tf", "1 0 0 1 56 790 Tm", "(%s) Tj" % esc(TITLE)]
        y = 750
    else:
        y = 790
    for kind, text in lines:
        if kind == "h":
            y -= 10
            out += ["/F2 12.5 Tf", "1 0 0 1 56 %d Tm" % y, "(%s) Tj" % esc(text)]
            y -= 20
        else:
            out += ["/F1 10.5 Tf", "1 0 0 1 56 %d Tm" % y, "(%s) Tj" % esc(text)]
            y -= 15
    out += ["/F1 9 Tf", "1 0 0 1 520 40 Tm", "(%d) Tj" % number, "ET"]
    return "\n".join(out).encode("latin-1")


def esc(s):
    return s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def main(path):
    objs = []
    objs.append(b"<< /Type /Catalog /Pages 2 0 R >>")
    kids = " ".join("%d 0 R" % (5 + 2 * i) for i in range(len(PAGES)))
    objs.append(("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(PAGES))).encode())
    objs.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    objs.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
    for i, lines in enumerate(PAGES):
        stream = page_stream(lines, i + 1)
        objs.append(("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                     "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>" % (6 + 2 * i)).encode())
        objs.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
    data = b"%PDF-1.4\n"
    offsets = []
    for n, body in enumerate(objs, 1):
        offsets.append(len(data))
        data += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        data += b"%010d 00000 n \n" % off
    data += b"trailer\n<< /Size %d /Root 1 0 R /Info << /Title (%s) >> >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objs) + 1, esc(TITLE).encode(), xref)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Reading before install.pdf")
