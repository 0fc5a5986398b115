/*
 * Declares the options the parser accepts for one command and turns the parsed matches into a
 * plain struct. The two halves meet through the id strings "no_open" and "port", so an id changed
 * in the table must change in the read method too.
 */
#include "grammar/commands/lens.hpp"

namespace quorl::cli {
namespace grammar {
namespace lens_tables {

constexpr ArgSpec kLensArgs[] = {
    flag("no_open", "no-open").with_help("Start the server without opening the system browser"),
    option("port", "port", "PORT", u16_value())
        .with_default("0")
        .with_help("Loopback port, or 0 to let the operating system choose an available port"),
};
constexpr ArgSet kLensSets[] = {{"Lens", kLensArgs}};

}  // namespace lens_tables

constinit const CommandSpec kLensCommand{
    .name = "lens",
    .about = "Launch the local visual inspector without changing authority or the registered root (requires "
             "Python 3.11+)",
    .arg_sets = lens_tables::kLensSets,
};

}  // namespace grammar

grammar::Read<LensArguments> LensArguments::read(const grammar::Matches& lens) {
  LensArguments out;
  out.no_open = QUORL_TRY(lens.flag("no_open"));
  // Reading the port as required works without --port because the table's default "0" then
  // supplies the value.
  out.port = QUORL_TRY(lens.required<std::uint16_t>("port"));
  return out;
}

}  // namespace quorl::cli
