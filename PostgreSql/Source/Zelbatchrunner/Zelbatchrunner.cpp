// The PostgreSQL script processor.
#include "Zelbatchrunner/Zelbatchrunner.h"

#include "Zellexer/Zellexer.h"

namespace zel {

TSQLParserClass TZelbatchrunner::GetParserClass() const {
  return [](const String& text) -> std::unique_ptr<TSQLParser> { return std::make_unique<TZellexer>(text); };
}

}  // namespace zel
