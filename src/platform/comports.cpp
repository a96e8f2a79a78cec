#include <string>

#include "platform/serial.h"

namespace velmar {

int ComPorts::NumberFor(const std::string& node) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& [n, path] : nodes_)
    if (path == node) return n;
  int n = static_cast<int>(nodes_.size()) + 1;
  nodes_[n] = node;
  return n;
}

std::string ComPorts::NodeOf(int port) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = nodes_.find(port);
  return it == nodes_.end() ? std::string() : it->second;
}

ComPorts::Open* ComPorts::Find(int port) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = open_.find(port);
  return it == open_.end() ? nullptr : &it->second;
}

int ComPorts::OpenComConfig(int port) {
  std::string node = NodeOf(port);
  if (node.empty()) {
    open_error_ = "no device for port " + std::to_string(port);
    return -2;
  }
  CloseCom(port);
  std::string err;
  auto line = opener_(node, &err);
  if (!line) {
    open_error_ = err;
    return -3;
  }
  std::lock_guard<std::mutex> g(mu_);
  open_[port] = Open{std::move(line), 10.0};
  open_error_.clear();
  return 0;
}

void ComPorts::CloseCom(int port) {
  std::unique_ptr<SerialLine> gone;
  std::lock_guard<std::mutex> g(mu_);
  auto it = open_.find(port);
  if (it == open_.end()) return;
  gone = std::move(it->second.line);
  open_.erase(it);
}

void ComPorts::SetComTime(int port, double seconds) {
  if (Open* o = Find(port)) o->timeout = seconds;
}

int ComPorts::ComWrt(int port, const uint8_t* data, int count) {
  Open* o = Find(port);
  if (!o) {
    last_err_ = kRs232IoErr;
    return kRs232IoErr;
  }
  int n = o->line->Write(data, count);
  last_err_ = n < 0 ? kRs232IoErr : 0;
  return n;
}

int ComPorts::ComWrt(int port, const std::string& text) {
  return ComWrt(port, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

int ComPorts::ComWrtByte(int port, int byte) {
  uint8_t b = static_cast<uint8_t>(byte);
  return ComWrt(port, &b, 1) == 1 ? b : kRs232IoErr;
}

int ComPorts::Read(int port, uint8_t* buf, int count, int stop) {
  Open* o = Find(port);
  if (!o) {
    last_err_ = kRs232IoErr;
    return kRs232IoErr;
  }
  int status = 0;
  int n = o->line->Read(buf, count, stop, clock_.Timeout(o->timeout), &status);
  last_err_ = status;
  return n;
}

int ComPorts::ComRd(int port, uint8_t* buf, int count) { return Read(port, buf, count, -1); }

int ComPorts::ComRdTerm(int port, uint8_t* buf, int count, int stop) {
  return Read(port, buf, count, stop);
}

int ComPorts::ComRdByte(int port) {
  uint8_t b = 0;
  int n = Read(port, &b, 1, -1);
  if (n == 1) return b;
  return last_err_ ? last_err_ : kRs232TimeoutErr;
}

void ComPorts::FlushInQ(int port) {
  if (Open* o = Find(port)) o->line->FlushIn();
}

void ComPorts::FlushOutQ(int port) {
  if (Open* o = Find(port)) o->line->FlushOut();
}

}  // namespace velmar
