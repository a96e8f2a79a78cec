/*
 * Forwards a run's events to the face, if there is one, turning lamp controls into names on the
 * way.
 */
#include "ui/face_teller.h"

#include "front/terminal/panel_terminal.h"
#include "catalogue/controls.h"
#include "ui/run_panels.h"

namespace velmar {

void FaceTeller::Light(Lamp lamp) {
  if (face_) face_->Light(LightName(LampControl(lamp)), true);
}

void FaceTeller::Found(const std::string& port) {
  if (!face_) return;
  face_->Light(LightName(MAIN_BOOT_LED), true);
  face_->Port(port);
}

void FaceTeller::Undone(const std::string& elapsed) {
  if (!face_) return;
  face_->Progress(0, elapsed);
  face_->Light(LightName(MAIN_BOOT_LED), false);
}

void FaceTeller::Phase(const std::string& name) {
  if (!face_) return;
  // The look's own phase is overwritten, so the face gets `name` whatever step the report holds.
  RunLook run = look_();
  run.phase = name;
  face_->Phase(run);
}

void FaceTeller::Ended() {
  if (face_) face_->Ended(look_());
}

}  // namespace velmar
