// Reads a Qt Designer panel file with XmlLite (part of Windows) into the form tree.
#pragma once

#include <memory>
#include <string>

#include "front/form/form.h"

namespace velmar {

// Reads `path`; null with `error` set when the file cannot be read or is no panel file.
std::unique_ptr<FormWidget> ReadForm(const std::wstring& path, std::string* error);

}  // namespace velmar
