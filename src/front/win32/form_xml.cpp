/*
 * Parses an XML file into a tree of FormElement, from which BuildForm makes the widget tree.
 * ReadElements turns XmlLite's flat sequence of nodes into that tree with a stack of open
 * elements: a start tag adds a child, an end tag pops, and text goes to the innermost open
 * element. When ReadElements fails it leaves a message in error, and ReadForm returns null without
 * calling BuildForm.
 */
#include "front/form/form.h"
#include "front/win32/form_xml.h"

#include <windows.h>
#include <initguid.h>  // defines IID_IXmlReader here: there is no import library for it
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "platform/os/win32/trust.h"
#include "platform/os/win32/wide.h"

namespace velmar {
namespace {

// Holds one COM reference and releases it on every way out of the scope. A pointer that was never
// filled is skipped.
template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

// XmlLite is part of Windows but mingw-w64 ships no import library for it.
using CreateReader = HRESULT(WINAPI*)(const IID&, void**, IMalloc*);

bool ReadElements(const std::wstring& path, FormElement* root, std::string* error) {
  // From System32 by its full path: never a file of that name planted beside the program
  // (LOAD_LIBRARY_SEARCH_SYSTEM32 is refused by a Windows without SetDefaultDllDirectories).
  static HMODULE lib = LoadSystemLibrary(L"xmllite.dll");
  auto create = lib ? reinterpret_cast<CreateReader>(reinterpret_cast<void*>(GetProcAddress(lib, "CreateXmlReader")))
                    : nullptr;
  if (!create) {
    *error = "XmlLite is not available";
    return false;
  }
  Released<IStream> stream;
  HRESULT hr = SHCreateStreamOnFileW(path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, &stream.p);
  if (FAILED(hr)) {
    *error = "cannot open " + Narrow(path) + ": " + ErrorText(static_cast<DWORD>(hr));
    return false;
  }
  Released<IXmlReader> reader;
  // The checks run left to right, so reader.p is used only after it was created. DTDs are
  // prohibited, which makes a file with a DOCTYPE fail in the read loop.
  if (FAILED(create(IID_IXmlReader, reinterpret_cast<void**>(&reader.p), nullptr)) ||
      FAILED(reader.p->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
      FAILED(reader.p->SetInput(stream.p))) {
    *error = "XmlLite cannot read " + Narrow(path);
    return false;
  }
  std::vector<FormElement*> open;
  bool seenRoot = false;
  XmlNodeType type;
  while ((hr = reader.p->Read(&type)) == S_OK) {
    if (type == XmlNodeType_Element) {
      const wchar_t* name = nullptr;
      reader.p->GetLocalName(&name, nullptr);
      // Must be asked before moving to the attributes, because it reports on the node the reader
      // stands on.
      const bool empty = reader.p->IsEmptyElement();
      FormElement e;
      e.name = name ? name : L"";
      for (HRESULT a = reader.p->MoveToFirstAttribute(); a == S_OK; a = reader.p->MoveToNextAttribute()) {
        const wchar_t *key = nullptr, *value = nullptr;
        reader.p->GetLocalName(&key, nullptr);
        reader.p->GetValue(&value, nullptr);
        if (key && value) e.attrs[key] = value;
      }
      reader.p->MoveToElement();
      FormElement* placed;
      if (open.empty()) {
        if (seenRoot) break;
        seenRoot = true;
        *root = std::move(e);
        placed = root;
      } else {
        // Only the innermost open element gains children, so the pointers above it hold.
        open.back()->children.push_back(std::move(e));
        placed = &open.back()->children.back();
      }
      // A self-closing element brings no end node, so pushing it would shift everything after it
      // one level too deep. With b self-closed inside a, text following b still goes to a.
      if (!empty) open.push_back(placed);
    } else if (type == XmlNodeType_EndElement) {
      if (!open.empty()) open.pop_back();
    } else if (type == XmlNodeType_Text || type == XmlNodeType_CDATA) {
      const wchar_t* value = nullptr;
      reader.p->GetValue(&value, nullptr);
      // Appended, because one element's text can arrive in several nodes, for example around a
      // child.
      if (!open.empty() && value) open.back()->text += value;
    }
  }
  // At the end of the file Read returns S_FALSE, which is a success code, so only real failures
  // and a file without a root end up here.
  if (FAILED(hr) || !seenRoot) {
    *error = Narrow(path) + " is not well-formed XML";
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<FormWidget> ReadForm(const std::wstring& path, std::string* error) {
  FormElement doc;
  if (!ReadElements(path, &doc, error)) return nullptr;
  return BuildForm(doc, Narrow(path), error);
}

}  // namespace velmar
