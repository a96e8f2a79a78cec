// Start-up without a panel: the settings read, the work files opened, the firmware checked and
// staged, the driver step; at shutdown the work files closed and the staged copies removed.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/loader.h"
#include "platform/odbc.h"
#include "link/instrument.h"
#include "link/text.h"

namespace velmar {

bool CheckAndStageFirmware(Loader& L) {
  LoaderState& s = L.st;
  bool missing = false;
  std::string missingList;
  auto check = [&](const std::string& name, bool logIt) {
    std::string path = L.ImagePath(name);
    if (FileExists(path)) return true;
    L.ErrorPopup(Msg::MsgErreurOuvertureFichier);
    // The popup says that a file is missing; the status box says which one.
    L.Status(std::string(L.T(Msg::MsgErreurOuvertureFichier)) + " " + path + "\n");
    if (logIt) L.log.Write(std::string(L.T(Msg::MsgErreurOuvertureFichier)) + " on " + path + "\n");
    missingList += (missing ? ", " : "") + path;
    missing = true;
    return false;
  };
  auto copy = [&](const std::string& from, const std::string& to) {
    CopyFileReplace(L.ImagePath(from), L.ImagePath(to));
  };

  using namespace instrument;
  const std::string vai = VariantTag(false), vaa = VariantTag(true);
  if (s.cfg.ProgBoot) check(kBootloaderRelease, false);
  if (s.cfg.ProgData) {
    if (check(StorageRelease(vai), true)) {
      copy(StorageRelease(vai), StorageByVariant(vai));
      copy(StorageRelease(vai), kStagedStorage);
    }
    if (check(StorageRelease(vaa), true)) copy(StorageRelease(vaa), StorageByVariant(vaa));
  }
  if (s.cfg.ProgAppli) {
    if (check(ApplicationRelease(vai), true) && !missing) copy(ApplicationRelease(vai), kStagedApplication);
    check(ApplicationRelease(vaa), true);
  }
  if (s.cfg.ProgM16C) {
    if (check(M16CRelease(vai), true) && !missing) copy(M16CRelease(vai), kStagedM16C);
    check(M16CRelease(vaa), true);
  }
  if (s.cfg.ProgR8C) check(kR8CRelease, true);
  if (missing) {
    // No run can start: the record says so, for a script that waits on it.
    L.run().report.BeginWithoutRun();
    L.Phase("start");
    L.run().report.Problem("missing firmware file: " + missingList);
    L.run().report.Fail(false);
    L.EndRun(RunResult::Failed, "MsgErreurOuvertureFichier");
  }
  return !missing;
}

DriverInstall DecodeDriverInstall(uint32_t code) {
  DriverInstall d;
  d.installed = static_cast<int>(code & 0xFF);
  d.storeOnly = static_cast<int>((code >> 8) & 0xFF);
  d.notInstalled = static_cast<int>((code >> 16) & 0xFF);
  d.failed = (code & 0x80000000u) != 0;
  d.restart = (code & 0x40000000u) != 0;
  return d;
}

std::string DescribeDriverInstall(const std::string& installer, uint32_t code) {
  DriverInstall d = DecodeDriverInstall(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  std::string text = installer + " ended with " + hex + ": " + std::to_string(d.installed) + " driver package(s) installed, " +
                     std::to_string(d.storeOnly) + " copied to the driver store only, " +
                     std::to_string(d.notInstalled) + " not installed";
  if (d.failed) text += "; a package could not be installed";
  if (d.restart) text += "; Windows must be restarted";
  return text;
}

void InstallUsbDriver(Loader& L) {
  OsVersion v = L.osVersion();
  // The installers are Windows programs; other systems bring the adapter's driver.
  if (!v.windows) {
    L.Status(L.T(Msg::PiloteInutile));
    return;
  }
  // The program is built for 64-bit Windows only: the 64-bit installer is the one that can
  // install its driver. It needs administrator rights, so Windows asks the user.
  const std::string installer = "DPInstx64.exe";
  std::string driverDir = JoinPath(L.st.ui.RepBuff, "DriverUSB");
  ProgramOutcome r = L.runner.RunAsAdministrator(JoinPath(driverDir, installer), {}, driverDir);
  if (!r.ran) {
    std::string said = installer + " did not run: " + r.why;
    if (r.refused)
      said += ". The USB driver is not installed: start Velmar-loader again and answer Yes, or run " + installer +
              " in the DriverUSB folder as an administrator";
    std::string msg = "\nerreur= -1\n" + installer + "\n\n" + said;
    L.ui.MessagePopup(L.T(Msg::Erreur), msg);
    L.log.Write(msg + "\n\n");
  } else {
    std::string said = DescribeDriverInstall(installer, r.status);
    L.Status("\n" + said + "\n");
    L.log.Write(said + "\n");
    const int32_t status = static_cast<int32_t>(r.status);
    if (status < 0) {
      std::string msg = "\nerreur= " + std::to_string(status) + "\n" + installer + "\n\n" + said;
      L.ui.MessagePopup(L.T(Msg::Erreur), msg);
      L.log.Write(msg + "\n\n");
    }
    if (DecodeDriverInstall(r.status).restart) {
      L.ui.MessagePopup(L.T(Msg::MsgAttention), L.T(Msg::RedemarrerWindows));
      L.log.Write(std::string(L.T(Msg::RedemarrerWindows)) + "\n");
    }
  }
  L.clock.Wait(1.0);
}

void DeleteStagedCopies(Loader& L) {
  for (const char* f : {instrument::kStagedStorage, instrument::kStagedM16C, instrument::kStagedApplication})
    RemoveFile(L.ImagePath(f));
}

void ReadStartSettings(Loader& L) {
  LoaderState& s = L.st;
  s.ui.RepBuff = L.programDir;
  ReadConfig(L);
  ReadIdCodes(L);
  s.cfg.langue = ShownLanguage(s.cfg.langue);
  L.run().flag_clean = 0;
}

// A release folder apart from the program with no ini: a packaged program started before
// its release was put anywhere. Where it looked and how to name another, then the missing
// files end the start as they would.
void SayNoRelease(Loader& L) {
  L.releaseMissing = true;
  auto text = [&L](int language) {
    return std::string(Texte(Msg::ReleaseAbsente, language)) + " " + L.programDir + "\n" +
           Texte(Msg::ReleaseNommer, language) + " " + L.releaseSettings + "\n";
  };
  L.Status("\n" + text(L.st.cfg.langue));
  L.log.Write(text(L.st.cfg.langue));
  // Also where a script or the desktop's journal keeps it.
  std::cerr << "velmar-loader: " << text(1);
}

bool OpenWorkFiles(Loader& L) {
  LoaderState& s = L.st;
  L.log.Open(L.LogPath());
  ReadSettings(L);
  if (L.releaseApart && !FileExists(JoinPath(L.programDir, "Velmar-loader.ini"))) SayNoRelease(L);
  if (L.reportPath.empty()) L.reportPath = JoinPath(L.workDir, "Velmar-report.json");
  if (L.ledgerPath.empty()) L.ledgerPath = JoinPath(L.workDir, kLedgerFile);
  if (!L.centralConnection.empty()) {
    L.central = ForwarderFor(L.ledgerPath, L.centralConnection);
    L.log.Write("velmar-loader: the runs go on to the service center's ledger: " + MaskPassword(L.centralConnection) + "\n");
    // Known from the setting itself: said before the first run, while its log is open.
    if (PlainByChoice(L.centralConnection)) L.SayPlainCentral();
    // What an earlier start could not send goes now, before the first run.
    L.central->Kick(true);
  }
  const bool complete = CheckAndStageFirmware(L);
  if (s.cfg.ProgBoot == 1) s.shared.nbMin = 3;
  if (complete) {
    s.shared.portCom = 0;
    L.run().flag_mdbfs = 1;
  }
  return complete;
}

void CloseWorkFiles(Loader& L) {
  L.log.Close();
  DeleteStagedCopies(L);
  if (L.st.shared.portCom > 0) {
    L.com.CloseCom(L.st.shared.portCom);
    L.st.shared.portCom = 0;
  }
}

}  // namespace velmar
