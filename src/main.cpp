#include "run.hpp"
#include "startup.hpp"

int main() {
  const flb::Settings settings = flb::startUp();
  flb::runOnce(settings);
  return 0;
}
