// The process's mount table as /proc/self/mountinfo gives it, read to learn
// whether a mount point lies below a directory: the kernel writes it, but a
// parser of text from outside the program is held to the same properties.
//
// Input: the table's bytes.
//
// Properties: never a crash nor a read past the input; a mount point below
// a directory is below each of its ancestors too, so an answer of yes for
// "/a/b" is yes for "/a" and for "/".
#include <string_view>

#include "fuzz/target.hpp"
#include "unix_fs/whole_path.hpp"

QUORL_FUZZ_TARGET(mount_table) {
  using namespace quorl;
  const std::string_view table = fuzz::as_text(data, size);
  fuzz::accepted();
  const bool deep = unix_fs::mount_table_lists_point_below(table, "/a/b");
  const bool shallow = unix_fs::mount_table_lists_point_below(table, "/a");
  const bool top = unix_fs::mount_table_lists_point_below(table, "/");
  QUORL_FUZZ_REQUIRE("mount_table", !deep || shallow, "a mount below /a/b is not below /a");
  QUORL_FUZZ_REQUIRE("mount_table", !shallow || top, "a mount below /a is not below /");
  return 0;
}
