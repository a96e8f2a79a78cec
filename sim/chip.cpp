/*
 * Models a flash chip's serial boot commands: bytes collect in a buffer until the opcode has its
 * arguments, then the command acts on the flash, the lock bits and the two status bytes. Erasing
 * and programming change the array at once and set a busy end time, against which the start of a
 * later command is judged. The journal takes a line for what was handled or lost.
 */
#include "chip.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

// Bits of the first status byte. The two error bits stay in srd_ until a clear-status command; the
// ready bit is worked out afresh for an answer.
constexpr uint8_t kSrdReady = 0x80;
constexpr uint8_t kSrdEraseError = 0x20;
constexpr uint8_t kSrdProgramError = 0x10;

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%05X", v);
  return b;
}

}  // namespace

Chip::Chip(std::string name, uint32_t base, uint32_t size, uint32_t blockSize)
    : name_(std::move(name)), base_(base), size_(size), blockSize_(blockSize),
      flash_(size, 0xFF), locked_(size / blockSize, true) {}

// Flash, lock bits, status and busy time survive; the page count restarts, so losePage counts from
// this bridge.
void Chip::Reset() {
  cmd_.clear();
  pages_ = 0;
  dropping_ = 0;
}

constexpr int kLostBytes = 16;

void Chip::LockAllBlocks() {
  std::fill(locked_.begin(), locked_.end(), true);
  lockBitsEnabled_ = true;
}

bool Chip::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An image of another size is refused with the flash unchanged, because block and page offsets
  // are computed from size_.
  if (data.size() != size_) return false;
  flash_ = data;
  return true;
}

// Writes beside the target and renames at the end, so a failed write leaves the previous image in
// place.
bool Chip::Save(const std::string& path) const {
  std::ofstream out(path + ".tmp", std::ios::binary);
  out.write(reinterpret_cast<const char*>(flash_.data()), static_cast<std::streamsize>(flash_.size()));
  out.close();
  return out && std::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

void Chip::OnByte(uint8_t b, double earliest, double latest, const Reply& send) {
  // A command that arrives while the chip is busy is lost, as on real silicon; a status
  // request may be answered busy, or late, where a fault says so.
  if (Busy(latest) && cmd_.empty()) {
    if (b == 0x70 && answersBusy) {
      send(std::string{static_cast<char>(srd_ & 0x7F), static_cast<char>(srd1_)});
      journal.push_back("read-status busy");
      return;
    }
    if (b == 0x70 && answersLate && at) {
      Reply reply = send;
      // The status bytes are read when the kept answer goes out, not when the request came.
      at(busyUntil_, [this, reply] {
        reply(std::string{static_cast<char>(kSrdReady | (srd_ & 0x7F)), static_cast<char>(srd1_)});
      });
      journal.push_back("read-status late");
      return;
    }
    journal.push_back("lost " + Hex(b));
    return;
  }
  // A page frame is 259 bytes: opcode, two address bytes, 256 of data. The frame to cut stores 259
  // - 16 = 243 bytes and drops the next 16, so the parser still waits and takes whatever follows
  // as the missing data.
  if (cmd_.empty() && b == 0x41 && ++pages_ == losePage) dropping_ = -1;  // armed below
  if (dropping_ < 0 && cmd_.size() == 259 - kLostBytes) dropping_ = kLostBytes;
  if (dropping_ > 0) {
    --dropping_;
    journal.push_back("lost " + Hex(b));
    return;
  }
  cmd_.push_back(b);
  Execute(earliest, latest, send);
}

// Runs after each stored byte: a command short of arguments returns and keeps cmd_, a finished one
// leaves the switch and cmd_ is cleared for the next opcode.
void Chip::Execute(double earliest, double latest, const Reply& send) {
  const uint8_t op = cmd_[0];
  auto need = [&](size_t n) { return cmd_.size() >= n; };
  switch (op) {
    case 0x50:
      srd_ = static_cast<uint8_t>(srd_ & ~(kSrdEraseError | kSrdProgramError));
      journal.push_back("clear-status");
      break;
    case 0x70: {
      uint8_t s = static_cast<uint8_t>((Busy(latest) ? 0 : kSrdReady) | (srd_ & 0x7F));
      send(std::string{static_cast<char>(s), static_cast<char>(srd1_)});
      journal.push_back("read-status");
      break;
    }
    case 0x75:
      lockBitsEnabled_ = false;
      journal.push_back("lock-bits-disable");
      break;
    case 0x7A:
      lockBitsEnabled_ = true;
      journal.push_back("lock-bits-enable");
      break;
    case 0xA7:
      if (!need(2)) return;
      if (cmd_[1] != 0xD0) {
        srd_ |= kSrdEraseError;
        journal.push_back("erase-bad-confirm");
        break;
      }
      for (uint32_t blk = 0; blk < locked_.size(); ++blk) {
        if (lockBitsEnabled_ && locked_[blk]) continue;
        std::fill(flash_.begin() + blk * blockSize_, flash_.begin() + (blk + 1) * blockSize_, 0xFF);
        // Erasing a block also unlocks it, so it can be programmed after the lock bits are enabled
        // again.
        locked_[blk] = false;
      }
      // The busy time runs from the earliest moment the command can have been complete.
      busyUntil_ = earliest + timing.eraseSeconds * scale;
      if (eraseError) srd_ |= kSrdEraseError;
      journal.push_back(lockBitsEnabled_ ? "erase-all-unlocked" : "erase-all");
      break;
    case 0x41: {
      if (!need(259)) return;
      // The address comes middle byte first and its low byte is 0: 0x12, 0x08 means 0x081200.
      uint32_t addr = (static_cast<uint32_t>(cmd_[2]) << 16) | (static_cast<uint32_t>(cmd_[1]) << 8);
      journal.push_back("program " + Hex(addr));
      if (addr < base_ || addr + 256 > base_ + size_) {
        srd_ |= kSrdProgramError;
        break;
      }
      uint32_t off = addr - base_;
      if (lockBitsEnabled_ && locked_[off / blockSize_]) {
        srd_ |= kSrdProgramError;
        break;
      }
      for (int i = 0; i < 256; ++i) {
        uint8_t want = cmd_[3 + i];
        uint8_t& cell = flash_[off + i];
        // Flash bits only go from 1 to 0; asking for a 1 over a 0 is a program error.
        if ((cell & want) != want) srd_ |= kSrdProgramError;
        // A cell holding 0xF0 that is asked for 0x0F ends as 0x00, with the error bit set.
        cell &= want;
      }
      busyUntil_ = earliest + timing.pageSeconds * scale;
      if (programError && (programErrorPage == 0 || programErrorPage == pages_)) srd_ |= kSrdProgramError;
      break;
    }
    case 0xF5: {
      if (!need(12)) return;
      static const uint32_t kIdOffsets[7] = {0x21, 0x1D, 0x15, 0x11, 0x0D, 0x09, 0x05};
      bool match = true;
      // The ID bytes lie at fixed distances from the end of the flash: with an end at 0x100000,
      // the first is at 0xFFFDF. The verdict is not sent; it waits in srd1_ for the next status
      // read.
      for (int i = 0; i < 7; ++i) match = match && flash_[size_ - kIdOffsets[i]] == cmd_[5 + i];
      srd1_ = match ? 0x0C : 0x04;
      journal.push_back(match ? "id-check ok" : "id-check mismatch");
      break;
    }
    case 0xFB:
      send(name_ == "R8C" ? "VER.1.10" : "VER.2.01");
      journal.push_back("version");
      break;
    case 0xFF: {
      if (!need(3)) return;
      uint32_t addr = (static_cast<uint32_t>(cmd_[2]) << 16) | (static_cast<uint32_t>(cmd_[1]) << 8);
      if (refusesRead) {
        journal.push_back("read refused " + Hex(addr));
        break;
      }
      // A page outside the flash is answered as 256 bytes of 0xFF, so the reader still gets its
      // full count.
      std::string page(256, '\xFF');
      if (addr >= base_ && addr + 256 <= base_ + size_)
        for (int i = 0; i < 256; ++i) page[i] = static_cast<char>(flash_[addr - base_ + i]);
      send(page);
      journal.push_back("read " + Hex(addr));
      break;
    }
    default:
      journal.push_back("unknown " + Hex(op));
      break;
  }
  cmd_.clear();
}

}  // namespace sim
