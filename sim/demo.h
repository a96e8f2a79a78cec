// Demo firmware: a complete, well-formed `version` folder and a matching ini.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr const char* kTagHw6 = "Mk7294v01r09b05_2012-11-08_08h05m11s";
constexpr const char* kTagHw7 = "Mk7294v02r00b02_2012-11-08_08h28m50s";
constexpr int kDemoR8CVersion = 0x1B;
// In every demo image (raw in the binary images, the S0 header of the S-record files): the
// loader refuses such firmware for a real instrument.
constexpr const char* kDemoMark = "VELMAR-DEMO-FIRMWARE";
// Beside the demo's version folder: what tells a demo folder from a release's.
constexpr const char* kDemoStamp = "version/velmar-demo.txt";

// S-record text of `data` at `address`, `recordBytes` data bytes a record, and the sum
// of count, address and data bytes of every data record (the loader's file checksum).
std::string MakeSRecords(const std::vector<uint8_t>& data, uint32_t address, int type, int recordBytes,
                         bool header, long long* sum);

// M16C image (tag inside), R8C image (version inside), ARM images.
std::vector<uint8_t> DemoM16C(const char* tag, uint32_t bytes);
std::vector<uint8_t> DemoR8C(int version);
std::vector<uint8_t> DemoBlob(uint32_t seed, uint32_t bytes, const std::string& tag);

// Writes <dir>/version/... and <dir>/Velmar-loader.ini. Returns an error text or "".
// Refuses, changing nothing, a folder holding a version folder or an ini it did not write:
// a release's firmware must never be overwritten with demo firmware.
// `fullSize`: images as large as a release's (a demo whose transfers take the real
// instrument's time); otherwise small ones for quick tests.
std::string WriteDemo(const std::string& dir, bool fullSize = false);

}  // namespace sim
