// The JSON reports against the schemas shipped in docs/schema/, checked by
// Debian's JSON Schema validator (python3-jsonschema) on real outputs of
// the tool: boots that complete, stop, hang, reset and resume, with
// registers and under the emulator; SPD images of every kind; a check
// matrix with stops.
#include <gtest/gtest.h>

#include <vector>

#include "sim/spd_image.hpp"
#include "tests/cli_support.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kSchemas = cli::kSource / "docs" / "schema";
// Debian's interpreter, the one python3-jsonschema installs for.
constexpr const char* kPython = "/usr/bin/python3";

constexpr const char* kValidator = R"(import json, sys
import jsonschema
failed = 0
args = sys.argv[1:]
for schema_path, instance_path in zip(args[0::2], args[1::2]):
    schema = json.load(open(schema_path))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    for error in validator.iter_errors(json.load(open(instance_path))):
        failed += 1
        path = "/".join(str(p) for p in error.absolute_path)
        print(f"{instance_path}: {path}: {error.message[:300]}")
print(f"{len(args) // 2} documents, {failed} errors")
sys.exit(1 if failed else 0)
)";

TEST(CliJsonSchema, EveryReportMeetsItsSchema) {
  ASSERT_TRUE(fs::exists(kPython)) << kPython << " (Debian's python3, scripts/setup.sh)";
  std::vector<std::pair<std::string, fs::path>> documents;  // schema, instance
  // A run whose report goes to standard output (status 2 only where a file
  // of several could not be read, which the report shows as such).
  auto output = [&](const std::string& schema, const std::string& args, int worst = 1) {
    const cli::Result r = cli::run(args);
    EXPECT_LE(r.status, worst) << args << ": " << r.err;
    const fs::path p = cli::scratch("report.json");
    cli::spit(p, r.out);
    documents.emplace_back(schema, p);
  };
  for (const char* board :
       {"boot --json", "boot x4 --json", "boot cold-resume --regs --json", "boot graphics --json",
        "boot rev0 --json", "boot interrupted --json", "boot warm-reset --json",
        "boot --spd 2=none --json", "boot --set controller.comp_busy_reads=400000 --json",
        "boot --image --json", "boot channel1-only --json", "boot rcven-no-preamble --json",
        "boot --set power_loss.progress=0x30 --scenario cold,cold --json"})
    output("boot", board);

  const std::string dimm = (cli::kSpd / "ddr2-800-555_1gb-x8_1r.hex").string();
  std::vector<std::uint8_t> image = sim::load_spd_image(dimm);
  image[13] = 4;  // x4: refused
  const fs::path x4 = cli::scratch("x4.bin");
  cli::spit(x4, std::string(image.begin(), image.end()));
  image[13] = 8;
  image[2] = 0x07;  // DDR SDRAM
  image[64] = 0x2C;
  const fs::path ddr1 = cli::scratch("ddr1.bin");
  cli::spit(ddr1, std::string(image.begin(), image.end()));
  const fs::path bad = cli::scratch("bad.hex");
  cli::spit(bad, "80 08 zz\n");
  output("spd", fmt::format("spd --json '{}' '{}' '{}' '{}'", dimm, x4.string(), ddr1.string(), bad.string()),
         2);
  output("spd", fmt::format("spd --json '{}'",
                            (cli::kSpd / "ddr2-800-555_256mb-x16_1r.hex").string()));

  output("check", fmt::format("check '{}' '{}' --fsb 533,800 --cap none,533 --json", dimm,
                              (cli::kSpd / "ddr2-800-555_1gb-x16_2r.hex").string()));
  output("check", fmt::format("check '{}' --pairs --fsb 1066 --cap 667 --json", dimm));

  const fs::path script = cli::scratch("validate.py");
  cli::spit(script, kValidator);
  std::string args;
  for (const auto& [schema, instance] : documents)
    args += fmt::format(" '{}' '{}'", (kSchemas / (schema + ".schema.json")).string(), instance.string());
  const fs::path out = cli::scratch("validate.out");
  const int rc = std::system(
      fmt::format("{} '{}' {} > '{}' 2>&1", kPython, script.string(), args, out.string()).c_str());
  EXPECT_EQ(rc, 0) << cli::slurp(out);
  EXPECT_TRUE(cli::has(cli::slurp(out), fmt::format("{} documents, 0 errors", documents.size())))
      << cli::slurp(out);
}

// The validator sees faults: a report with a key gone or of the wrong type
// fails its schema (so the test above cannot pass by validating nothing).
TEST(CliJsonSchema, ASchemaRefusesAReportThatBreaksIt) {
  ASSERT_TRUE(fs::exists(kPython));
  const cli::Result r = cli::run("boot --json");
  const fs::path script = cli::scratch("validate.py");
  cli::spit(script, kValidator);
  const struct {
    const char* from;
    const char* to;
  } breaks[] = {{"\"schema_version\": 2", "\"schema_version\": 1"},
                {"\"hardware_time\": {", "\"hardware_time\": 7, \"x\": {"},
                {"\"outcome\": \"completed\"", "\"outcome\": \"done\""}};
  for (const auto& b : breaks) {
    SCOPED_TRACE(b.from);
    std::string text = r.out;
    const auto at = text.find(b.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string(b.from).size(), b.to);
    const fs::path p = cli::scratch("broken.json");
    cli::spit(p, text);
    const int rc = std::system(fmt::format("{} '{}' '{}' '{}' > /dev/null 2>&1", kPython, script.string(),
                                           (kSchemas / "boot.schema.json").string(), p.string())
                                   .c_str());
    EXPECT_NE(rc, 0);
  }
}

}  // namespace
