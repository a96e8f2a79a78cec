// What the loader knows of the instrument: its shell's prompt, the images of a release and
// the names they are staged under, and the partitions with the commands that write them.
// One place, so that a new generation of the instrument changes one file.
#pragma once

#include <string>

namespace velmar::instrument {

// The shell's prompt; after a restart it carries the boot stage ("zantor#2", "zantor#5").
inline constexpr char kPrompt[] = "zantor#";
inline std::string PromptAfterRestart(char stage) { return std::string(kPrompt) + stage; }

// The hardware variants' tags in the release's file names: VAI (hardware 6), VAA (7).
inline std::string VariantTag(bool vaa) { return vaa ? "VAA" : "VAI"; }

// The release's images, in its "version" folder.
inline constexpr char kBootloaderRelease[] = "zantor_bootloader.bin";
inline constexpr char kR8CRelease[] = "R8C-K7294.mot";
inline std::string StorageRelease(const std::string& tag) { return "hddimg_k7294_DeEnEsFrIt_" + tag + ".bin"; }
inline std::string ApplicationRelease(const std::string& tag) { return "k7294_at91m55800_flash_" + tag + ".bin"; }
inline std::string M16CRelease(const std::string& tag) { return "zantor_mxt_stdln_" + tag + ".mot"; }

// Staged copies: the storage image per variant, and the chosen variant of each image under
// the name the update sends. They belong to one loader's staging folder.
inline std::string StorageByVariant(const std::string& tag) { return "hddimg_K7294_" + tag + ".bin"; }
inline constexpr char kStagedStorage[] = "hddimg_K7294.bin";
inline constexpr char kStagedApplication[] = "k7294_at91m55800_flash.bin";
inline constexpr char kStagedM16C[] = "zantor_mxt_stdln.mot";
inline bool IsStaged(const std::string& name) {
  return name == kStagedStorage || name == kStagedApplication || name == kStagedM16C ||
         name == StorageByVariant("VAI") || name == StorageByVariant("VAA");
}

// A partition of the instrument's flash and the shell commands that erase and write it
// (the write reads the XMODEM receiver's FIFO).
struct Partition {
  const char* device;
  const char* erase;
  const char* write;
};
inline constexpr Partition kBootloaderPartition{"/dev/hd/hdb", "boot -e /dev/hd/hdb\r",
                                                "boot -w -f -k /dev/hd/hdb < /xm &\r"};
inline constexpr Partition kStoragePartition{"/dev/hd/hdd", "boot -e /dev/hd/hdd\r", "boot -w -f /dev/hd/hdd < /xm &\r"};
inline constexpr Partition kApplicationPartition{"/dev/hd/hdc", "boot -e /dev/hd/hdc\r",
                                                 "boot -w -f /dev/hd/hdc < /xm &\r"};

// The instrument's serial number, asked of its shell: nothing on the instrument changes.
inline constexpr char kSerialQuery[] = "btb -f /usr/share/btb/.fsetup snum.val\r";

// The chips' programmers on the instrument, and their images.
inline constexpr char kM16CProgrammer[] = "m16c/m16flsh /dev/ttys1 M16C\r";
inline constexpr char kR8CProgrammer[] = "m16c/m16flsh /dev/ttys2 R8C\r";

}  // namespace velmar::instrument
