#pragma once
// A strict reader of Prometheus' text exposition format (version 0.0.4), as
// node_exporter's textfile collector parses it: for tests of the metrics the program
// writes.

#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace support {

/// One sample: its metric name, its labels as written between the braces ("" for none),
/// and its value.
struct PrometheusSample {
  std::string name;
  std::string labels;
  double value = 0;
};

/// What a metrics text holds, or the problems that make it no valid exposition.
struct PrometheusText {
  std::vector<PrometheusSample> samples;
  std::map<std::string, std::string> types; ///< by family name
  std::vector<std::string> problems;        ///< each with its line

  /// The value of `name` with exactly `labels`; NaN when there is no such sample.
  double value(const std::string& name, const std::string& labels = "") const {
    for (const PrometheusSample& sample : samples)
      if (sample.name == name && sample.labels == labels)
        return sample.value;
    return std::numeric_limits<double>::quiet_NaN();
  }
};

/// Reads `text` strictly: every line a `# HELP name text`, a `# TYPE name type` (once per
/// family, before its samples) or a sample `name{label="value",...} number`; a family's
/// lines together; no empty line; the text ends with a line feed; no series twice.
inline PrometheusText readPrometheusText(const std::string& text) {
  static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) (\S.*))");
  static const std::regex type(
      R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
  static const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(?:[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*")(?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*")*\})? ([-+]?(?:[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?|NaN|Inf)))");
  PrometheusText result;
  if (text.empty() || text.back() != '\n')
    result.problems.push_back("no line feed at the end");
  std::set<std::string> helped;
  std::set<std::string> closed; ///< families whose lines are over
  std::set<std::string> series;
  std::string current;
  std::istringstream in(text);
  const auto enter = [&](const std::string& family, const std::string& line) {
    if (family == current)
      return;
    if (closed.count(family) != 0)
      result.problems.push_back("family split: " + line);
    if (!current.empty())
      closed.insert(current);
    current = family;
  };
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, help)) {
      enter(m[1], line);
      if (!helped.insert(m[1]).second || result.types.count(m[1]) != 0)
        result.problems.push_back("HELP repeated or after TYPE: " + line);
    } else if (std::regex_match(line, m, type)) {
      enter(m[1], line);
      if (!result.types.emplace(m[1], m[2]).second)
        result.problems.push_back("TYPE repeated: " + line);
    } else if (std::regex_match(line, m, sample)) {
      enter(m[1], line);
      if (result.types.count(m[1]) == 0)
        result.problems.push_back("sample before its TYPE: " + line);
      if (!series.insert(m[1].str() + m[2].str()).second)
        result.problems.push_back("series repeated: " + line);
      result.samples.push_back({m[1], m[2], std::stod(m[3])});
    } else {
      result.problems.push_back("not a line of the format: '" + line + "'");
    }
  }
  return result;
}

} // namespace support
