// The page of `vrctl view` (the files of tools/vrctl/view/), embedded in
// vrctl when it is built (the build generates ViewAssets.cpp).
#pragma once
#include <cstddef>

struct ViewAsset {
  const char* name;         // the file's name, e.g. "view.js"
  const unsigned char* data;
  size_t size;
};

extern const ViewAsset VIEW_ASSETS[];
extern const size_t VIEW_ASSET_COUNT;
