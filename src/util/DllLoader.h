// CDLLLoader: owns the handle of a shared library loaded at run time and
// frees the library when destroyed.
#pragma once
#include <string>

class CDLLLoader {
 public:
  CDLLLoader() = default;
  virtual ~CDLLLoader();
  CDLLLoader(const CDLLLoader&) = delete;
  CDLLLoader& operator=(const CDLLLoader&) = delete;

  // Loads the library at path (a bare name is searched as the system
  // searches). False when it cannot be loaded: lastError() then holds the
  // loader's text. A second Load frees the first library.
  bool Load(const std::wstring& path);
  void Free();
  bool IsLoaded() const { return handle_ != nullptr; }
  // Address of an exported symbol, or null.
  void* GetProc(const char* name) const;
  const std::string& lastError() const { return lastError_; }

 private:
  void* handle_ = nullptr;
  std::string lastError_;
};
