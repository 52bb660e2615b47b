// The PostgreSQL script processor: the script frame's splitting and
// running, reading statements with the PostgreSQL lexer.
#pragma once

#include "components/KdScript.h"

namespace zel {

class TZelbatchrunner : public TKdScriptProcessor {
public:
  using TKdScriptProcessor::TKdScriptProcessor;
  // TZellexer.
  TSQLParserClass GetParserClass() const override;
};

}  // namespace zel
