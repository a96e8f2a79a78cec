// What a run's screen tells a text front end's face, the same for the main panel's screen
// and a station lane's.
#pragma once

#include <functional>
#include <string>

#include "records/report.h"
#include "run/run_face.h"
#include "run/run_view.h"

namespace velmar {

// What a run's screen tells its front end's face, the same for the main panel's screen and a
// lane's: the lamps by their names, production mode's light and the port, the phases and
// the ending with the run they belong to. Without a face it tells nothing.
// What a report's glance is to a front end.
inline RunLook LookOf(const RunReport::Glance& g) {
  return RunLook{g.runId, g.run, g.step, g.result, g.outcome, g.serial, g.hardware, g.arm, g.m16c, g.hasRun, g.active,
                 g.exitStatus};
}

class FaceTeller {
 public:
  // `look`: the run as its report stands now.
  FaceTeller(RunFace* face, std::function<RunLook()> look) : face_(face), look_(std::move(look)) {}
  RunFace* face() const { return face_; }
  void Light(Lamp lamp);
  void Found(const std::string& port);
  // The progress back at 0 % (shown with `elapsed`), production mode's light off.
  void Undone(const std::string& elapsed);
  void Phase(const std::string& name);
  void Ended();

 private:
  RunFace* const face_;
  const std::function<RunLook()> look_;
};

}  // namespace velmar
