// Win32 backend for COM ports (the FTDI adapter's virtual COM port).
#include <windows.h>

#include <chrono>
#include <string>

#include "platform/os/win32/wide.h"
#include "platform/serial.h"

namespace velmar {
namespace {

class ComSource : public ByteSource {
 public:
  explicit ComSource(HANDLE h) : h_(h) {}
  ~ComSource() override { CloseHandle(h_); }

  int Write(const uint8_t* data, int count) override {
    int done = 0;
    while (done < count) {
      DWORD n = 0;
      if (!WriteFile(h_, data + done, static_cast<DWORD>(count - done), &n, nullptr)) return done > 0 ? done : -1;
      if (n == 0) return done > 0 ? done : -1;  // the write timeout ran out: nothing moves
      done += static_cast<int>(n);
    }
    return done;
  }

  // A look (wait 0) returns at once with what is there. A wait returns once bytes came and
  // the line went quiet for a moment, or when the wait is over: the inter-byte interval
  // behaves alike on Windows and under Wine, where the MAXDWORD/MAXDWORD form waits the
  // whole constant even with bytes queued.
  int ReadSome(uint8_t* buf, int capacity, int waitMs) override {
    Deadline deadline(std::chrono::steady_clock::now(), std::chrono::milliseconds(waitMs));
    for (;;) {
      int left = deadline.RemainingMs(std::chrono::steady_clock::now());
      if (!Timeouts(left)) return -1;
      DWORD n = 0;
      if (!ReadFile(h_, buf, static_cast<DWORD>(capacity), &n, nullptr)) {
        if (GetLastError() != ERROR_OPERATION_ABORTED) return -1;  // the adapter was pulled
        DWORD errors = 0;  // a line error (framing, overrun) stopped the read: clear, go on
        ClearCommError(h_, &errors, nullptr);
        n = 0;
      }
      if (n > 0 || left == 0) return static_cast<int>(n);
    }
  }

  void DropInput() override { PurgeComm(h_, PURGE_RXCLEAR | PURGE_RXABORT); }
  void DropOutput() override { PurgeComm(h_, PURGE_TXCLEAR | PURGE_TXABORT); }

 private:
  bool Timeouts(int waitMs) {
    if (waitMs == current_) return true;
    COMMTIMEOUTS t{};
    if (waitMs == 0) {
      t.ReadIntervalTimeout = MAXDWORD;  // return at once with what is there
    } else {
      t.ReadIntervalTimeout = kQuietMs;
      t.ReadTotalTimeoutConstant = static_cast<DWORD>(waitMs);
    }
    t.WriteTotalTimeoutConstant = 5000;  // a stuck adapter must not hold the program
    if (!SetCommTimeouts(h_, &t)) return false;
    current_ = waitMs;
    return true;
  }

  static constexpr DWORD kQuietMs = 2;
  HANDLE h_;
  int current_ = -1;
};

std::string Explain(const std::string& port, DWORD err) {
  std::string m = "cannot open " + port + ": " + ErrorText(err);
  if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION)
    // Windows opens a COM port for one program only and names no holder: say where to look.
    m += " (another program holds the port: a terminal program, a modem or phone tool, another loader;"
         " close it and try again. To find it: Resource Monitor (resmon), CPU tab, Associated Handles,"
         " search for \"Serial\" or \"VCP\")";
  else if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_GEN_FAILURE)
    m += " (is the instrument plugged in and switched on?)";
  return m;
}

}  // namespace

std::unique_ptr<SerialLine> OpenSerialLine(const std::string& port, std::string* error) {
  // "COM10" and above open only through the device namespace; it serves every number.
  std::string device = port.rfind("\\\\.\\", 0) == 0 ? port : "\\\\.\\" + port;
  HANDLE h = CreateFileW(Widen(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = Explain(port, GetLastError());
    return nullptr;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  bool ok = GetCommState(h, &dcb);
  if (ok) {
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;  // the instrument's NULs are the reader's to drop, not the driver's
    dcb.fAbortOnError = FALSE;
    ok = SetCommState(h, &dcb);
  }
  if (!ok) {
    DWORD e = GetLastError();
    CloseHandle(h);
    if (error) *error = Explain(port, e) + " (not a serial port)";
    return nullptr;
  }
  SetupComm(h, 16384, 16384);
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return std::make_unique<BufferedLine>(std::make_unique<ComSource>(h));
}

}  // namespace velmar
