/*
 * Gives each serial device node a small port number and passes reads, writes and flushes on that
 * number to the line opened for it. A node must first get its number from NumberFor, and
 * OpenComConfig then turns that number into an open line. One mutex guards both maps, and it is
 * released before a line reads or writes, so a long read on one port does not stall another.
 */
#include <string>

#include "platform/serial.h"

namespace velmar {

int ComPorts::NumberFor(const std::string& node) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& [n, path] : nodes_)
    if (path == node) return n;
  // Numbers start at 1 and a known node keeps its own: with two nodes listed, a third gets 3.
  int n = static_cast<int>(nodes_.size()) + 1;
  nodes_[n] = node;
  return n;
}

std::string ComPorts::NodeOf(int port) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = nodes_.find(port);
  return it == nodes_.end() ? std::string() : it->second;
}

SerialLine* ComPorts::Find(int port) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = open_.find(port);
  return it == open_.end() ? nullptr : it->second.get();
}

int ComPorts::OpenComConfig(int port) {
  std::string node = NodeOf(port);
  if (node.empty()) {
    open_error_ = "no device for port " + std::to_string(port);
    return -2;
  }
  // The old line goes before the opener runs, so a failed reopen leaves the port closed.
  CloseCom(port);
  std::string err;
  auto line = opener_(node, &err);
  if (!line) {
    open_error_ = err;
    return -3;
  }
  std::lock_guard<std::mutex> g(mu_);
  open_[port] = std::move(line);
  open_error_.clear();
  return 0;
}

void ComPorts::CloseCom(int port) {
  // Declared before the lock, so it is destroyed after the unlock and the line is torn down
  // outside the mutex.
  std::unique_ptr<SerialLine> gone;
  std::lock_guard<std::mutex> g(mu_);
  auto it = open_.find(port);
  if (it == open_.end()) return;
  gone = std::move(it->second);
  open_.erase(it);
}

int ComPorts::ComWrt(int port, const uint8_t* data, int count) {
  SerialLine* line = Find(port);
  return line ? line->Write(data, count) : -1;
}

int ComPorts::ComWrt(int port, const std::string& text) {
  return ComWrt(port, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

int ComPorts::ComWrtByte(int port, int byte) {
  // Just the low eight bits go out: 0x1FF sends 0xFF and returns 255.
  uint8_t b = static_cast<uint8_t>(byte);
  return ComWrt(port, &b, 1) == 1 ? b : -1;
}

LineRead ComPorts::Read(int port, uint8_t* buf, int count, int stop, std::chrono::milliseconds budget) {
  SerialLine* line = Find(port);
  if (!line) return {0, LineStatus::Gone};
  return line->Read(buf, count, stop, budget);
}

LineRead ComPorts::ComRd(int port, uint8_t* buf, int count, double seconds) {
  return Read(port, buf, count, -1, clock_.Timeout(seconds));
}

LineRead ComPorts::ComRdTerm(int port, uint8_t* buf, int count, int stop, double seconds) {
  return Read(port, buf, count, stop, clock_.Timeout(seconds));
}

LineRead ComPorts::ComRdTermWithin(int port, uint8_t* buf, int count, int stop, std::chrono::milliseconds budget) {
  // A budget already overspent becomes a zero wait.
  return Read(port, buf, count, stop, budget < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : budget);
}

int ComPorts::ComRdByte(int port, double seconds) {
  // A received zero byte returns 0; -1 means no byte came or the port is not open.
  uint8_t b = 0;
  return Read(port, &b, 1, -1, clock_.Timeout(seconds)).count == 1 ? b : -1;
}

void ComPorts::FlushInQ(int port) {
  if (SerialLine* line = Find(port)) line->FlushIn();
}

void ComPorts::FlushOutQ(int port) {
  if (SerialLine* line = Find(port)) line->FlushOut();
}

std::string ComPorts::DriverNote(int port) const {
  SerialLine* line = Find(port);
  return line ? line->DriverNote() : std::string();
}

bool ComPorts::Gone(int port) const {
  SerialLine* line = Find(port);
  return !line || line->Gone();
}

}  // namespace velmar
