#include "app/feed.h"

#include "app/lower_case.h"
#include "engine/engine.h"

namespace App {

std::string PloksManager::teg() const { return _teg.empty() ? "memes" : LowerCase(_teg); }

void PloksManager::teg(std::string_view value) { _teg = LowerCase(value); }

void PloksManager::Init() { GetEngine().Log("Ploks manager started"); }

}  // namespace App
