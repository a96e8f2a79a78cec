// A run's own words: its errors, how to run it again, where its images are.
#include "run/run.h"

#include "link/instrument.h"
#include "platform/system.h"

namespace velmar {

std::string RunContext::ErrorText(Msg m) const {
  if (m == Msg::OpStop && place.rerun != Rerun::Program && place.rerun != Rerun::Terminal)
    return std::string(T(Msg::StationOpStop)) + "\n" + RerunHow();
  return T(m);
}

std::string RunContext::RerunHow() const {
  switch (place.rerun) {
    case Rerun::StationCommand:
      return std::string(T(Msg::StationRerunCommand)) + " upgrade " + std::to_string(place.laneNumber);
    case Rerun::StationButton: return T(Msg::StationRerunButton);
    case Rerun::Terminal: return T(Msg::RerunTerminal);
    case Rerun::Program: break;
  }
  return T(Msg::RerunProgram);
}

std::string ImageIn(const std::string& versionDir, const std::string& stagingDir, const std::string& file) {
  return JoinPath(instrument::IsStaged(file) && !stagingDir.empty() ? stagingDir : versionDir, file);
}

}  // namespace velmar
