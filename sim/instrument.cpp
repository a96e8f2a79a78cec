/*
 * Simulates the instrument at the far end of the line. Bytes enter through OnByte, and the current
 * mode sends them to the shell, the XMODEM receiver, a chip behind the bridge, a waiting queue, or
 * nowhere. A shell command ends in a prompt, often later, through timers the host supplies; a
 * finished transfer goes to the partition that an earlier boot command named. Faults are looked up
 * by name where they change the behaviour. Images, settings and logs are files in the state
 * folder, loaded at construction and saved at a restart and on destruction.
 */
#include "instrument.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "demo.h"

extern char** environ;

namespace sim {
namespace {

constexpr uint8_t kSOH = 0x01, kSTX = 0x02, kEOT = 0x04, kACK = 0x06, kNAK = 0x15, kCAN = 0x18;
constexpr const char* kOldM16CTag = "Mk7294v01r08b01_2011-05-02_10h00m00s";
constexpr const char* kOldArmTag = "Mk7294v01r08b01_ARM7_appli_2011";

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates first, so an empty vector leaves an empty file, which is how an erased partition is
// kept.
void WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// By table: a storage image is megabytes, and the simulator's own work must not cost the
// loader its timeouts at a scaled-down pace.
int Crc16(const uint8_t* d, size_t n) {
  static const auto table = [] {
    // An entry is the CRC of one byte with polynomial 0x1021 and start value 0. For byte 1, 0x0100
    // is shifted seven times to 0x8000, and the eighth shift pushes out the top bit and leaves
    // 0x1021.
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint16_t crc = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
      t[static_cast<size_t>(i)] = crc;
    }
    return t;
  }();
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ d[i]) & 0xFF]);
  return crc;
}

// Runs the machine's own od on a state file: its format is the instrument's format.
std::string RunOd(const std::string& flags, const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<std::string> args = {"od", flags, path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "od", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to give up its own write end, or the read loop below would never see the end of
  // the output.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // Waits after the output is drained, since a child blocked on a full pipe could not exit. A
  // failed spawn has no child to wait for.
  if (rc == 0) waitpid(pid, nullptr, 0);
  // od ends its lines with LF, while a terminal line sends CR LF.
  std::string crlf;
  for (char c : out) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace

Instrument::Instrument(Options opt, Host host) : opt_(std::move(opt)), host_(std::move(host)) {
  m16c_ = std::make_unique<Chip>("M16C", 0x80000, 0x80000, 0x10000);
  r8c_ = std::make_unique<Chip>("R8C", 0xC000, 0x4000, 0x1000);
  for (Chip* c : {m16c_.get(), r8c_.get()}) {
    c->timing = opt_.chipTiming;
    c->scale = opt_.scale;
    // The chip's end time already contains the time scale, but host_.after is given unscaled
    // seconds, hence the division: at scale 0.1 an erase of 1.0 s ends 0.1 s ahead and is passed
    // as 1.0. A moment already past becomes a wait of 0.
    c->at = [this](double when, std::function<void()> fn) {
      host_.after(std::max(0.0, when - host_.now()) / opt_.scale, [this, fn] {
        if (mode_ == Mode::Bridge) fn();  // a restart ended the bridge: nothing comes then
      });
    };
  }
  LoadState();
  // The state file carries a dead instrument over to the next run of the simulator, so it stays
  // dark there too.
  if (bricked_) mode_ = Mode::Off;
  WriteIdentityFiles();
  if (Fault("chatter")) Chatter();
  if (Fault("nul-flood")) Flood();
}

// A device that never stops talking (no prompt, no dot, no 'C' in what it says): a line of
// text every twentieth of a second for as long as the fault is on.
void Instrument::Chatter() {
  // The flag means a timer is already pending, so arming the fault twice does not start a second
  // stream. The timer clears it before calling Chatter again, or the chain would stop after one
  // line.
  if (chattering_) return;
  chattering_ = true;
  host_.after(0.05, [this] {
    chattering_ = false;
    if (!Fault("chatter") || mode_ == Mode::Off) return;
    Raw("noise from a device that never stops\r\n");
    Chatter();
  });
}

// A line that carries only noise (a break, a failing adapter): 512 NULs every 50 ms of real
// time, whatever the time scale, since noise keeps no instrument's pace.
void Instrument::Flood() {
  if (flooding_) return;
  flooding_ = true;
  host_.patient(0.05, [this] {
    flooding_ = false;
    if (!Fault("nul-flood") || mode_ == Mode::Off) return;
    host_.send(std::string(512, '\0'));
    Flood();
  });
}

Instrument::~Instrument() { SaveState(); }

std::string Instrument::FaultArg(const std::string& name) const {
  auto it = opt_.faults.find(name);
  return it == opt_.faults.end() ? std::string() : it->second;
}

// The fault's argument is a prefix: "btb" holds back the prompt after any btb command, and an
// empty argument after any command at all.
bool Instrument::NoPromptAfter(const std::string& cmd) const {
  auto it = opt_.faults.find("no-prompt-after");
  return it != opt_.faults.end() && cmd.compare(0, it->second.size(), it->second) == 0;
}

void Instrument::LoadState() {
  mkdir(opt_.stateDir.c_str(), 0755);
  mkdir(Path("var").c_str(), 0755);
  std::ifstream in(Path("instrument.txt"));
  // No state file means a new instrument: identity and images are made here and saved at once, so
  // the next start takes the other path.
  if (!in) {
    // A factory instrument with last year's firmware.
    serial_ = opt_.serial;
    hardware_ = opt_.hardware;
    btb_ = {{"cont.r_int_cont", 12}, {"loop.ofst_zi_zs", 4}, {"r8c_res.version", 0x10}};
    std::vector<uint8_t> old = DemoM16C(kOldM16CTag, 0x6000);
    std::copy(old.begin(), old.end(), m16c_->flash().begin());
    std::vector<uint8_t> r8 = DemoR8C(0x10);
    std::copy(r8.begin(), r8.end(), r8c_->flash().begin());
    WriteAll(Path("hdc.img"), DemoBlob(0x01D, 64 * 1024, kOldArmTag));
    WriteAll(Path("hdd.img"), DemoBlob(0x01E, 64 * 1024, "storage 2011"));
    WriteAll(Path("hdb.img"), DemoBlob(0x01F, 32 * 1024, "zantor bootloader 1.00"));
    SaveState();
    return;
  }
  // The file is pairs of a key and an integer. A key starting with "btb." is stored without those
  // four characters, so "btb.cont.r_int_cont 12" sets cont.r_int_cont to 12; an unknown key is
  // passed over.
  std::string key;
  int value;
  while (in >> key >> value) {
    if (key == "serial") serial_ = value;
    else if (key == "hardware") hardware_ = value;
    else if (key == "marker.no_mdbfsd") markerMdbfs_ = value;
    else if (key == "marker.prod") markerProd_ = value;
    else if (key == "production") prodMode_ = value;
    else if (key == "bootloader.whole") bootWhole_ = value;
    else if (key == "bricked") bricked_ = value;
    else if (key.compare(0, 4, "btb.") == 0) btb_[key.substr(4)] = value;
  }
  // If an image is missing or has the wrong size, Load changes nothing and the chip stays blank,
  // as its constructor made it.
  m16c_->Load(Path("m16c.bin"));
  r8c_->Load(Path("r8c.bin"));
}

void Instrument::SaveState() {
  std::ofstream out(Path("instrument.txt"), std::ios::trunc);
  out << "serial " << serial_ << "\nhardware " << hardware_ << "\nmarker.no_mdbfsd " << markerMdbfs_
      << "\nmarker.prod " << markerProd_ << "\nproduction " << prodMode_ << "\nbootloader.whole " << bootWhole_
      << "\nbricked " << bricked_ << "\n";
  if (bricked_) out << "# restarted with its bootloader partition erased and not written whole: it never starts again\n";
  for (auto& [k, v] : btb_) out << "btb." << k << " " << v << "\n";
  out.close();
  m16c_->Save(Path("m16c.bin"));
  r8c_->Save(Path("r8c.bin"));
  // The settings above are rewritten whole, but the two logs are appended to. Their lists are
  // emptied afterwards so that a later save does not write the same entries again.
  std::ofstream journal(Path("chip.log"), std::ios::app);
  for (Chip* c : {m16c_.get(), r8c_.get()}) {
    for (auto& l : c->journal) journal << c->name() << " " << l << "\n";
    c->journal.clear();
  }
  std::ofstream cmds(Path("commands.log"), std::ios::app);
  for (auto& c : commands_) cmds << c << "\n";
  commands_.clear();
}

// Cuts text out of a binary image: from the prefix up to a NUL, an erased byte (0xFF) or max
// characters, the prefix included in that count. Returns an empty string when the prefix is not
// found.
std::string Instrument::FindTag(const std::vector<uint8_t>& bytes, const std::string& prefix, size_t max) const {
  std::string hay(bytes.begin(), bytes.end());
  size_t at = hay.find(prefix);
  if (at == std::string::npos) return "";
  size_t end = at;
  while (end < hay.size() && end - at < max && hay[end] != '\0' && hay[end] != '\xFF') ++end;
  return hay.substr(at, end - at);
}

// Derives the identity files from the images. It runs at construction, at a restart and for
// m16lsh, so programming the M16C over the bridge does not change what /var/.idm16c shows until
// one of the last two happens.
void Instrument::WriteIdentityFiles() {
  std::string arm = FindTag(ReadAll(Path("hdc.img")), "Mk7294v", 40);
  if (arm.empty())
    unlink(Path("var/.idarm7").c_str());
  else
    WriteAll(Path("var/.idarm7"), std::vector<uint8_t>(arm.begin(), arm.end()));
  // M16C identity record: format byte, hardware version, firmware tag; blank when erased.
  std::string tag = FindTag(m16c_->flash(), "Mk7294v", 40);
  std::vector<uint8_t> id;
  if (tag.empty()) {
    id.assign(40, 0xFF);
  } else {
    std::string record = std::string{'\x01', static_cast<char>(hardware_)} + tag + "\n";
    id.assign(record.begin(), record.end());
  }
  WriteAll(Path("var/.idm16c"), id);
}

std::string Instrument::PartitionFile(const std::string& dev) const {
  if (dev == "/dev/hd/hdb") return Path("hdb.img");
  if (dev == "/dev/hd/hdc") return Path("hdc.img");
  if (dev == "/dev/hd/hdd") return Path("hdd.img");
  return "";
}

// The garbage fault keeps the number of bytes and loses their values. Chip replies and the
// receiver's control bytes come here directly, not through Send, because an inserted NUL would
// corrupt them.
void Instrument::Raw(const std::string& bytes) {
  host_.send(Fault("garbage") ? std::string(bytes.size(), '?') : bytes);
}

void Instrument::Send(const std::string& text) {
  const int every = Fault("nuls") ? 1 : opt_.nulEvery;
  if (every <= 0) {
    Raw(text);
    return;
  }
  std::string out;
  for (char c : text) {
    out += c;
    // The count runs on from one call to the next. With a NUL after every third character, "ab"
    // followed by "cdef" goes out as "ab", then "c", NUL, "def", NUL.
    if (++sentSinceNul_ >= static_cast<size_t>(every)) {
      out += '\0';
      sentSinceNul_ = 0;
    }
  }
  Raw(out);
}

void Instrument::Prompt() {
  mode_ = Mode::Shell;
  Send("zantor#" + std::to_string(runlevel_) + (opt_.promptDollar ? "$" : " "));
  // The kept bytes are fed from a timer and not from here, so the command that is just ending
  // returns before the next one begins.
  if (!typeahead_.empty()) host_.after(0, [this] { FeedTypeahead(); });
}

void Instrument::FeedTypeahead() {
  // A kept byte can complete a command that leaves the shell mode. The loop then stops and the
  // rest stays queued, in order, for a later prompt; the byte is taken off the queue first so that
  // it cannot run twice.
  while (!typeahead_.empty() && mode_ == Mode::Shell) {
    uint8_t b = typeahead_.front();
    typeahead_.erase(typeahead_.begin());
    OnByte(b);
  }
}

void Instrument::OnByte(uint8_t b, double earliest, double latest) {
  if (Fault("silent") || mode_ == Mode::Off) return;
  switch (mode_) {
    case Mode::Receiver:
      ReceiverByte(b);
      return;
    case Mode::Bridge:
      bridged_->OnByte(b, earliest, latest, [this](const std::string& s) { Raw(s); });
      if (host_.busy && bridged_ && bridged_->BusyUntil() > latest) host_.busy(latest, bridged_->BusyUntil());
      return;
    case Mode::Busy:
      typeahead_.push_back(b);  // the tty keeps it until the shell reads again
      return;
    case Mode::Booting:
      return;  // a restarting instrument loses what is typed
    default:
      break;
  }
  // CR ends a command and LF is dropped, so CR LF does not run an empty command and print a second
  // prompt. Typed characters are echoed, so the other side reads its own command ahead of the
  // answer.
  if (b == '\r') {
    Send("\r\n");
    std::string cmd = line_;
    line_.clear();
    commands_.push_back(cmd);
    if (ArmFaults(cmd)) return;  // the cable was pulled
    RunCommand(cmd);
  } else if (b == '\n') {
  } else {
    line_ += static_cast<char>(b);
    Send(std::string(1, static_cast<char>(b)));
  }
}

// Arms the faults that wait for a command. An entry pairs a command prefix with "name" or
// "name=arg" and is used up by its first match: "nak-block=3:2" sets nak-block to "3:2". This
// happens before the command runs, so that same command already meets the fault. Returns true when
// the command must not run.
bool Instrument::ArmFaults(const std::string& cmd) {
  for (auto it = opt_.faultsOn.begin(); it != opt_.faultsOn.end();) {
    if (cmd.compare(0, it->first.size(), it->first) != 0) {
      ++it;
      continue;
    }
    // Copied before the erase, which destroys the entry the iterator points to.
    std::string f = it->second;
    it = opt_.faultsOn.erase(it);
    size_t eq = f.find('=');
    std::string name = f.substr(0, eq), arg = eq == std::string::npos ? "" : f.substr(eq + 1);
    if (name == "pull") {
      host_.pullCable();
      return true;
    }
    opt_.faults[name] = arg;
    if (name == "chatter") Chatter();
    if (name == "nul-flood") Flood();
  }
  return Fault("silent");  // a fault that silences the instrument takes this command too
}

void Instrument::RunCommand(const std::string& cmd) {
  if (cmd.empty()) return Prompt();
  // Ends a command, at once or from a timer, which is why it holds its own copy of cmd. The shell
  // mode is set even when the prompt is held back, so the next command is still accepted.
  auto done = [this, cmd] {
    if (NoPromptAfter(cmd)) {
      mode_ = Mode::Shell;
      return;
    }
    Prompt();
  };
  auto starts = [&](const char* p) { return cmd.compare(0, std::strlen(p), p) == 0; };

  // A branch that falls out of this chain gets its prompt from the done() at the end. One that
  // returns has taken over that duty, or leaves the shell without a prompt on purpose.
  if (cmd == "touch /etc/.no_mdbfsd") markerMdbfs_ = true;
  else if (cmd == "touch /etc/.prod") markerProd_ = true;
  else if (cmd == "rm /etc/.no_mdbfsd" || cmd == "rm /etc/.prod") {
    bool& m = cmd == "rm /etc/.prod" ? markerProd_ : markerMdbfs_;
    if (!m) Line("rm: cannot remove '" + cmd.substr(3) + "': No such file or directory");
    m = false;
  } else if (cmd == "stty -ixon") {
  } else if (cmd == "mkfifo /xm") {
    if (fifo_) Line("mkfifo: cannot create fifo '/xm': File exists");
    fifo_ = true;
  } else if (starts("boot -e ")) {
    std::string dev = cmd.substr(8), file = PartitionFile(dev);
    if (file.empty()) {
      Line("boot: " + dev + ": no such partition");
      return done();
    }
    mode_ = Mode::Busy;
    auto own = opt_.eraseSecondsOf.find(dev);
    double erase = own == opt_.eraseSecondsOf.end() ? opt_.eraseSeconds : own->second;
    // Cleared when the erase begins, not when it ends, so a restart in the middle already finds no
    // bootloader.
    if (dev == "/dev/hd/hdb") bootWhole_ = false;
    host_.after(erase, [this, dev, file, done] {
      WriteAll(file, {});
      // "broken" contains the letters "ok", so a reader that looks for them without the space
      // before takes this failure for success.
      const char* how = Fault("erase-no-ok") ? " failed" : Fault("erase-broken") ? " broken" : " ok";
      Line("boot: erase " + dev + how);
      done();
    });
    return;
  } else if (starts("boot -w -f ")) {
    // Stands for a writer in the background: it notes the target partition and the prompt returns.
    // The data is written by FinishTransfer once the receiver has it. The device is the word after
    // the optional "-k ", so "-k /dev/hd/hdc" gives /dev/hd/hdc.
    std::string rest = cmd.substr(11);
    if (rest.compare(0, 3, "-k ") == 0) rest = rest.substr(3);
    std::string dev = rest.substr(0, rest.find(' '));
    if (!fifo_) {
      Line("sh: can't open /xm: no such file");
    } else if (PartitionFile(dev).empty()) {
      Line("boot: " + dev + ": no such partition");
    } else {
      writerTarget_ = dev;
      Line("[1] 217");
    }
  } else if (cmd == "xmodem -r -k /xm") {
    return StartReceiver();
  } else if (cmd == "prod" || cmd == "unprod") {
    if (cmd == "prod" && Fault("prod-fails-until-restart")) {
      mode_ = Mode::Shell;
      return;  // the tool hangs: no answer, no prompt, until the next restart
    }
    prodMode_ = cmd == "prod";
    Line(cmd + ": done");
  } else if (cmd == "shutdown -r") {
    Line("The system is going down NOW!");
    mode_ = Mode::Booting;
    host_.after(0.3, [this] { Reboot(5, nullptr); });
    return;
  } else if (cmd == "cd /var") {
    cwd_ = "/var";
  } else if (starts("od ")) {
    // Expects one word of flags and then a name, and resolves a relative name against cwd_: after
    // "cd /var", "od -c .idm16c" reads /var/.idm16c. A restart sets cwd_ back to "/", where the
    // same command finds nothing.
    std::string flags = cmd.substr(3, cmd.find(' ', 3) - 3), name = cmd.substr(cmd.find(' ', 3) + 1);
    std::string path = name[0] == '/' ? name : cwd_ + "/" + name;
    if (path == "/var/.idm16c" && Fault("identity-cannot")) {
      Line("od: cannot open " + name);
    } else if (path == "/var/.idm16c" && Fault("blank-m16c") && FaultArg("blank-m16c") != "0") {
      // The argument is how many reads still show an erased record, an empty one meaning 1. With
      // "2" the fault goes to "1", then "0", and the third read shows the real record; the entry
      // stays in the map, hence the test against "0" above.
      std::string n = FaultArg("blank-m16c");
      int left = n.empty() ? 1 : std::stoi(n);
      opt_.faults["blank-m16c"] = std::to_string(left - 1);
      WriteAll(Path("var/blank"), std::vector<uint8_t>(40, 0xFF));
      Send(RunOd(flags, Path("var/blank")));
    } else if ((path == "/var/.idm16c" || path == "/var/.idarm7") && access(Path(path.substr(1)).c_str(), R_OK) == 0) {
      Send(RunOd(flags, Path(path.substr(1))));
    } else {
      Line("od: cannot open " + name);
    }
  } else if (cmd == "cat /var/.idm16c") {
    std::vector<uint8_t> id = ReadAll(Path("var/.idm16c"));
    std::string text(id.begin(), id.end());
    if (Fault("wrong-tag")) {
      size_t at = text.find("Mk7294v");
      // "Mk7294v" has seven characters, so index 8 is the second digit after it: v02 becomes v09.
      // A 9 becomes 8, so the tag differs whatever the digit was.
      if (at != std::string::npos) text[at + 8] = static_cast<char>(text[at + 8] == '9' ? '8' : '9');
    }
    std::string crlf;  // the tty's output processing turns LF into CR LF
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Send(crlf);
  } else if (cmd == "btb -f /usr/share/btb/.fsetup snum.val") {
    if (serial_ > 0)
      Line("snum.val=" + std::to_string(serial_));
    else
      Line("btb: snum.val: not set");
  } else if (cmd == "btb -f /usr/share/btb/.fr8c r8c_res.version") {
    // Twelve characters less the seven of "r8cver:" leave at most five for the number, which atoi
    // reads from offset 7.
    std::string mark = FindTag(r8c_->flash(), "r8cver:", 12);
    int v = mark.empty() ? 0 : std::atoi(mark.c_str() + 7);
    ++r8cReads_;
    if (Fault("r8c-wrong-always") || (Fault("r8c-wrong-once") && r8cReads_ == 1)) ++v;
    if (mark.empty())
      Line("btb: r8c_res.version: no answer from R8C");
    else
      Line("r8c_res.version=" + std::to_string(v));
  } else if (starts("btb ")) {
    std::string arg = cmd.substr(4);
    size_t eq = arg.find('=');
    // With "=" the value is stored and only the prompt answers; a bare name reads it back.
    if (eq != std::string::npos) {
      btb_[arg.substr(0, eq)] = std::atoi(arg.c_str() + eq + 1);
    } else if (btb_.count(arg)) {
      int v = btb_[arg];
      // The fault changes the answer, not the stored value, so reading again without the fault
      // gives the right number.
      if ((arg == "cont.r_int_cont" && Fault("coeff1-wrong")) || (arg == "loop.ofst_zi_zs" && Fault("coeff2-wrong"))) ++v;
      Line(arg + "=" + std::to_string(v));
    } else {
      Line("btb: " + arg + ": unknown parameter");
    }
  } else if (cmd == "m16lsh -r -f") {
    mode_ = Mode::Busy;
    WriteIdentityFiles();
    Send("m16lsh: reading M16C identity");
    return M16lshDots(10, done);
  } else if (cmd == "m16c/m16flsh /dev/ttys1 M16C" || cmd == "m16c/m16flsh /dev/ttys2 R8C") {
    // Both commands end in C, and the character before it tells them apart: 6 for M16C, 8 for R8C.
    bridged_ = cmd.back() == 'C' && cmd[cmd.size() - 2] == '6' ? m16c_.get() : r8c_.get();
    bridged_->Reset();
    bridged_->eraseError = Fault("chip-erase-error");
    // The chip gets its faults when the bridge opens; one armed later does not reach an open
    // bridge. A missing page number becomes 0, which means every page for the programming error
    // and no page for the lost one.
    bridged_->programError = Fault("chip-program-error");
    bridged_->programErrorPage = bridged_->programError ? std::atoi(FaultArg("chip-program-error").c_str()) : 0;
    bridged_->losePage = Fault("chip-lose-page") ? std::atoi(FaultArg("chip-lose-page").c_str()) : 0;
    bridged_->answersBusy = Fault("chip-answers-busy");
    bridged_->answersLate = Fault("chip-answers-late");
    bridged_->refusesRead = Fault("chip-refuse-read");
    Send("m16flsh: " + bridged_->name() + " boot mode");
    for (int i = 0; i < 6; ++i) Send(".");
    Send("bridge open\r\n");
    mode_ = Mode::Bridge;
    return;
  } else {
    Line("sh: " + cmd.substr(0, cmd.find(' ')) + ": not found");
  }
  done();
}

void Instrument::M16lshDots(int left, std::function<void()> done) {
  if (left == 0) {
    Send("\r\ndone\r\n");
    return done();
  }
  Send(".");
  if (left == 5 && opt_.pleaseWait) Send("please wait some seconds");
  host_.after(0.05, [this, left, done] { M16lshDots(left - 1, done); });
}

void Instrument::PressKeys(int keys, std::function<void()> done) {
  // Four keys lead to runlevel 2, the bootloader mode; any other number restarts normally in
  // runlevel 5.
  Reboot(keys == 4 ? 2 : 5, std::move(done));
}

void Instrument::Reboot(int runlevel, std::function<void()> done) {
  // A restart ends a bridge and a running receiver; the chips keep their flash.
  mode_ = Mode::Booting;
  // Receiver timers still queued carry an older number and do nothing when they run.
  ++rxGeneration_;
  bridged_ = nullptr;
  fifo_ = false;
  writerTarget_.clear();
  line_.clear();
  typeahead_.clear();
  cwd_ = "/";
  opt_.faults.erase("prod-fails-until-restart");
  runlevel_ = runlevel;
  // The bootloader partition was erased and no data has been written since. The state is saved
  // now, so the instrument is still dead at the next start; done is called all the same, so that
  // its caller does not wait for ever.
  if (!bootWhole_) {
    // No bootloader to start from: the instrument stays dark and silent for good.
    bricked_ = true;
    mode_ = Mode::Off;
    SaveState();
    if (done) host_.after(opt_.bootSeconds, done);
    return;
  }
  SaveState();
  WriteIdentityFiles();
  host_.after(opt_.bootSeconds, [this, runlevel, done] {
    Send("\r\nVelmar K7294 boot ROM\r\nloading kernel\r\nmounting /var\r\n");
    Send(runlevel == 2 ? "entering bootloader mode\r\n" : "starting measurement services\r\n");
    if (Fault("no-boot-prompt")) {
      mode_ = Mode::Shell;
    } else {
      Prompt();
    }
    if (done) done();
  });
}

// --- XMODEM-1K receiver -------------------------------------------------------

void Instrument::StartReceiver() {
  mode_ = Mode::Receiver;
  block_.clear();
  received_.clear();
  expected_ = 1;
  started_ = false;
  idleTimeouts_ = 0;
  naksSent_.clear();
  // Numbers the receivers since the simulator started; nak-block-once uses it to tell the first
  // one from a retry.
  ++receivers_;
  // Timers are not cancelled but outdated: an arriving byte, a timeout, a new receiver and a
  // restart each take a new number, and a timer acts only while the number it carries is the
  // current one.
  unsigned gen = ++rxGeneration_;
  if (Fault("no-c")) return;
  SendStartRequest(gen, 30);
}

void Instrument::SendStartRequest(unsigned generation, int left) {
  if (generation != rxGeneration_ || started_ || mode_ != Mode::Receiver) return;
  if (left == 0) {
    Line("\r\nxmodem: timeout");
    return Prompt();
  }
  // In XMODEM, "C" asks the sender to begin and to use a CRC instead of a checksum. It goes out up
  // to 30 times, until a block starts, before the receiver gives up.
  Raw("C");
  host_.patient(1.0, [this, generation, left] { SendStartRequest(generation, left - 1); });
}

void Instrument::ReceiverByte(uint8_t b) {
  unsigned gen = ++rxGeneration_;
  idleTimeouts_ = 0;
  auto reply = [this, gen](uint8_t r) {
    Raw(std::string(1, static_cast<char>(r)));
    // Nothing more within a second is a receive timeout.
    host_.patient(1.0, [this, gen] { ReceiverTimeout(gen); });
  };
  // Control bytes count only between blocks. Inside a block the same values are ordinary data, and
  // a 0x04 there must not end the transfer.
  if (block_.empty()) {
    if (b == kEOT) {
      // With the fault the sender gets no ACK, yet the transfer is finished and the data written.
      if (!Fault("no-eot-ack")) Raw(std::string(1, static_cast<char>(kACK)));
      FinishTransfer();
      return;
    }
    if (b == kCAN) {
      Line("xmodem: cancelled");
      return Prompt();
    }
    if (b != kSTX && b != kSOH) {  // noise between blocks
      host_.patient(1.0, [this, gen] { ReceiverTimeout(gen); });
      return;
    }
    started_ = true;
  }
  block_.push_back(b);
  // Senders may end with 128-byte SOH blocks; the loader itself only sends 1K blocks.
  const size_t dataSize = block_[0] == kSOH ? 128 : 1024, frameSize = dataSize + 5;
  if (block_.size() < frameSize) {
    host_.patient(1.0, [this, gen] { ReceiverTimeout(gen); });
    return;
  }
  std::vector<uint8_t> blk;
  blk.swap(block_);
  int number = blk[1];
  // The frame is type, number, complement, data and a CRC with its high byte first. For a 1K block
  // that is 3 + 1024 + 2 = 1029 bytes, the CRC at 1027 and 1028.
  int crc = (blk[3 + dataSize] << 8) | blk[4 + dataSize];
  // The number travels with its complement, so block 5 must come with 250.
  bool sound = blk[2] == static_cast<uint8_t>(255 - blk[1]) && Crc16(blk.data() + 3, dataSize) == crc;
  std::string pull = FaultArg("pull-at-block");
  // The block faults compare with expected_, which does not wrap, so they can name block 300
  // although its frame carries 44.
  if (!pull.empty() && expected_ == std::stoi(pull)) return host_.pullCable();
  std::string can = FaultArg("can-at-block");
  if (!can.empty() && expected_ == std::stoi(can)) {
    Raw(std::string(1, static_cast<char>(kCAN)));
    Line("\r\nxmodem: cancelled");
    return Prompt();
  }
  std::string garbage = FaultArg("garbage-at-block");
  if (!garbage.empty() && expected_ == std::stoi(garbage)) {
    Raw("?E");
    host_.patient(1.0, [this, gen] { ReceiverTimeout(gen); });
    return;
  }
  // "N:COUNT": NAK block N COUNT times; "nak-block-once" only in its first receiver.
  auto naks = [&](const std::string& arg) {
    if (arg.empty()) return false;
    int n = std::stoi(arg.substr(0, arg.find(':')));
    int count = arg.find(':') == std::string::npos ? 1 : std::stoi(arg.substr(arg.find(':') + 1));
    // A refused block leaves expected_ where it is, so the resent one comes back to this test.
    // "3:2" refuses block 3 twice, and the third copy goes on to the normal checks.
    return expected_ == n && naksSent_[n] < count;
  };
  std::string once = FaultArg("nak-block-once");
  // The first receiver that meets the fault claims it. naksSent_ is cleared for a new receiver, so
  // without this a retried transfer would be refused all over again.
  if (!once.empty() && !onceReceiver_) onceReceiver_ = receivers_;
  if (naks(FaultArg("nak-block")) || (receivers_ == onceReceiver_ && naks(once))) {
    ++naksSent_[expected_];
    return reply(kNAK);
  }
  if (!sound) return reply(kNAK);
  // The frame holds one byte of the count: block 256 arrives as 0 and block 257 as 1.
  if (number == (expected_ & 0xFF)) {
    received_.insert(received_.end(), blk.begin() + 3, blk.begin() + 3 + static_cast<long>(dataSize));
    ++expected_;
    return reply(kACK);
  }
  // A sender that missed the ACK sends the block again. Storing it would double the data, and a
  // NAK would make the sender repeat it further.
  if (number == ((expected_ - 1) & 0xFF)) return reply(kACK);  // duplicate: ACKed and dropped
  reply(kNAK);
}

void Instrument::ReceiverTimeout(unsigned generation) {
  if (generation != rxGeneration_ || mode_ != Mode::Receiver) return;
  block_.clear();  // a short block is refused
  // Any byte sets the count back to 0, so this takes three silences in a row: the first two send a
  // NAK, the third gives up and returns to the shell.
  if (++idleTimeouts_ >= 3) {
    Line("\r\nxmodem: timeout");
    return Prompt();
  }
  Raw(std::string(1, static_cast<char>(kNAK)));
  unsigned gen = ++rxGeneration_;
  host_.patient(1.0, [this, gen] { ReceiverTimeout(gen); });
}

void Instrument::FinishTransfer() {
  mode_ = Mode::Busy;
  // Without an earlier "boot -w" nobody reads the pipe, so the received data is dropped and no
  // partition changes.
  if (writerTarget_.empty()) {
    host_.after(0.2, [this] {
      Line("xmodem: write error: broken pipe");
      Prompt();
    });
    return;
  }
  std::string file = PartitionFile(writerTarget_), dev = writerTarget_;
  WriteAll(file, received_);
  // A transfer that brought no data leaves the bootloader missing, and a restart would then kill
  // the instrument.
  if (dev == "/dev/hd/hdb") bootWhole_ = !received_.empty();
  // The writer serves one transfer; the next needs its own "boot -w".
  writerTarget_.clear();
  // Taken over whole blocks, so the sender's padding of the last block counts in both the CRC and
  // the reported size.
  const int crc = Crc16(received_.data(), received_.size());
  host_.after(0.5, [this, dev, crc] {
    char line[160];
    std::snprintf(line, sizeof line, "boot: %s: %zu bytes written\r\n", dev.c_str(), received_.size());
    Send(line);
    if (Fault("report-no-crc")) {
      Send("boot: verify skipped\r\n");
    } else {
      std::snprintf(line, sizeof line, "boot: check crc 0x%04X", crc);
      Send(line);
      if (Fault("report-no-ok")) {
        Send(" mismatch\r\n");
      } else if (Fault("report-not-ok")) {
        // This failure ends in the same " ok" as a success, so a reader has to look at the word
        // before it.
        Send(" not ok\r\n");
      } else if (Fault("report-ok-late")) {
        Send(" running\r\n");
        // Past the loader's first report read (1 + 5 + 10 s after EOT; its 10 s is a timeout).
        host_.after(6.0 + 11.0 * opt_.slack, [this] {
          Send("boot: verify ok\r\n");
          Prompt();
        });
      } else {
        Send(" ok\r\n");
      }
    }
    // With a late verdict the prompt comes from the timer above, after the verdict; sending it
    // here too would end the report early.
    if (!Fault("report-ok-late")) Prompt();
  });
}

}  // namespace sim
