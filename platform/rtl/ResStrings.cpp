#include "rtl/ResStrings.h"

#include <map>
#include <mutex>

namespace zel {

namespace {
struct Translations {
  std::mutex Lock;
  std::map<String, String, std::less<>> Texts;
};
Translations& Table() {
  static Translations t;
  return t;
}
}  // namespace

String LoadResString(const ResString& res) {
  auto& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  if (!t.Texts.empty()) {
    auto it = t.Texts.find(std::string_view(res.Name));
    if (it != t.Texts.end()) return it->second;
  }
  return res.Text;
}

void SetResStringTranslation(std::string_view name, std::string_view text) {
  auto& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  t.Texts[String(name)] = String(text);
}

void ClearResStringTranslation(std::string_view name) {
  auto& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  auto it = t.Texts.find(name);
  if (it != t.Texts.end()) t.Texts.erase(it);
}

void ClearResStringTranslations() {
  auto& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  t.Texts.clear();
}

}  // namespace zel
