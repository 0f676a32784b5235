/*
 * Builds the JSON report of a run. json_report pairs each boot with its view and its time by index
 * and passes them to boot_json, which hands the larger sections to one helper each: saved block,
 * timings, overrides, memory map, DRAM ranks and memory check. Data that a boot does not have is
 * generally written as null under its usual key, so readers can rely on the keys being there. The
 * run must have its board pointer set, and views and boot_ms must be at least as long as boots.
 */
#include "tools/report/json.hpp"

#include "ddr2/saved_block.hpp"

namespace tool {

namespace {

using nlohmann::json;

// Raised when a key changes meaning or goes; new keys keep it.
constexpr int kJsonSchemaVersion = 2;

// Tests whether a value is present, not what it is: an optional holding 0 or false is written as
// that value, and only an empty one becomes null.
template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Every field of the block by the module's name for it; the per-channel
// fields ("rank_mask[0]", "rank_mask[1]") as one array each.
json saved_json(const SavedBlock& block) {
  // The named fields below are read from the decoded configuration, while "hex" keeps the block's
  // own bytes beside them.
  const ddr2::MemConfig f = config_of_block(block);
  json j = {{"hex", hex_string(block)}, {"geom", {f.geom[0], f.geom[1]}}};
  for (unsigned i = 0; i < ddr2::kSavedFields; ++i) {
    const std::string name = saved_field_name(i);
    // A name such as "rank_mask[1]" is cut at the bracket to "rank_mask". The first push_back
    // turns the new null entry into an array and later ones append, so the array follows the order
    // in which saved_field_name lists the elements, not the number in the brackets.
    const auto bracket = name.find('[');
    if (bracket == std::string::npos)
      j[name] = config_field(f, name);
    else
      j[name.substr(0, bracket)].push_back(config_field(f, name));
  }
  return j;
}

// Needs v.cfg to be set, as it is dereferenced without a test; boot_json calls this only when it
// is.
json timings_json(const BootView& v) {
  const ddr2::MemConfig& f = *v.cfg;
  const BootTimings bt = boot_timings(v);
  json t = {{"freq_mts", data_rate_mts(f.freq)},
            {"fsb_mts", fsb_rate_mts(f.fsb)},
            {"cas_latency", cas_latency(f.cas)},
            {"programmed", bt.programmed}};
  // The timings become keys beside the four fixed ones, so a tv.key equal to one of those would
  // overwrite it.
  for (const TimingValue& tv : bt.values)
    t[tv.key] = {{"clocks", tv.clocks}, {"ns", opt(tv.ns)}};
  return t;
}

// A boot without overrides yields an empty array, not null. "replaced" is null when the view holds
// no earlier value.
json overrides_json(const BootView& v) {
  json out = json::array();
  for (const OverrideView& o : v.overrides)
    out.push_back({{"name", o.name},
                   {"value", o.value},
                   {"field", o.now},
                   {"replaced", opt(o.was)},
                   {"text", override_text(o, v)}});
  return out;
}

// The remap bounds are the only parts that can be null; the two graphics sizes are computed by the
// map's own methods rather than stored beside the bases.
json map_json(const MemoryMap& m) {
  return {{"low_top_mb", m.low_top_mb},
          {"top_of_memory_mb", m.top_of_memory_mb},
          {"remap_base_mb", opt(m.remap_base_mb)},
          {"remap_limit_mb", opt(m.remap_limit_mb)},
          {"upper_top_mb", m.upper_top_mb},
          {"gfx_base", m.gfx_base},
          {"gtt_base", m.gtt_base},
          {"gfx_mem_mb", m.gfx_mb()},
          {"gtt_mem_mb", m.gtt_mb()}};
}

// Termination is a string, not an optional, so its empty value is turned into null by hand to
// match the neighbouring keys.
json dram_json(const sim::DramRankReport& d) {
  return {{"rank", d.rank},
          {"initialised", d.initialised},
          {"cas_latency", opt(d.cas_latency)},
          {"burst_length", opt(d.burst_length)},
          {"write_recovery", opt(d.write_recovery)},
          {"termination", d.termination.empty() ? json(nullptr) : json(d.termination)},
          {"violations", d.violations}};
}

// Clocks and picoseconds are separate optionals on both the programmed and the required side, so
// either unit may be null alone. An empty programmed_in becomes null, while source and
// rounding_note are written as they are, even when empty.
json timing_row_json(const sim::TimingRow& r) {
  return {{"name", r.name},
          {"source", r.source},
          {"programmed_in", r.programmed_in.empty() ? json(nullptr) : json(r.programmed_in)},
          {"at_most", r.at_most},
          {"programmed_clocks", opt(r.programmed_clocks)},
          {"programmed_ps", opt(r.programmed_ps)},
          {"required_clocks", opt(r.required_clocks)},
          {"required_ps", opt(r.required_ps)},
          {"ok", r.ok},
          {"rounding_note", r.rounding_note}};
}

// Gives the overall result and then the timing and data halves separately, so a reader can see
// which half failed. Pass flags and verdicts come from the check's own methods and are not worked
// out again here.
json memory_json(const sim::MemoryCheck& m) {
  json dimms = json::array();
  for (const auto& d : m.dimms) {
    json rows = json::array();
    for (const auto& r : d.rows) rows.push_back(timing_row_json(r));
    dimms.push_back({{"slot", d.slot}, {"channel", d.channel}, {"rows", rows}});
  }
  json ranks = json::array();
  for (const auto& r : m.ranks)
    ranks.push_back({{"rank", r.rank}, {"capacity", r.capacity}, {"reached", r.reached}});
  return {{"passed", m.passed()},
          {"verdict", m.verdict()},
          {"data_rate_mts", m.data_rate_mts},
          {"tck_ps", m.tck_ps},
          {"timings_passed", m.timings_passed()},
          {"timings_verdict", m.timings_verdict()},
          {"timing_violations", m.timing_violations},
          {"timing_notes", m.timing_notes},
          {"data_passed", m.data_passed()},
          {"data_verdict", m.data_verdict()},
          {"data_path_faults", m.data_path_faults},
          {"data_failures", m.data_failures},
          {"dimms", dimms},
          {"ranks", ranks},
          {"reachable", m.reachable},
          {"expected", m.expected},
          {"addresses_tested", m.addresses_tested},
          {"blocks_tested", m.blocks_tested}};
}

// The time is passed in on its own because it is kept in Run::boot_ms, not in the boot or its
// view.
json boot_json(const sim::BootResult& b, const BootView& v, double ms) {
  json j;
  j["index"] = b.index;
  j["kind"] = sim::boot_label(b);
  j["path"] = v.resume_path ? "resume" : "full";
  j["outcome"] = sim::outcome_name(b.outcome);
  j["fatal_code"] = opt(b.fatal_code);
  j["last_progress"] = b.last_progress;
  j["explanation"] = v.explanation.empty() ? json(nullptr) : json(v.explanation);
  const StopCulprit& culprit = v.culprit;
  // Null for a completed boot. A stopped boot gets an object even when nothing is known about the
  // cause; its four members are then null, so test the members and not just the object.
  j["culprit"] = b.outcome == sim::Outcome::completed
                     ? json(nullptr)
                     : json{{"slot", culprit.slot ? json(*culprit.slot) : json(nullptr)},
                            {"spd_byte", culprit.spd_byte ? json(*culprit.spd_byte) : json(nullptr)},
                            {"register", culprit.reg.empty() ? json(nullptr) : json(culprit.reg)},
                            {"input", culprit.input.empty() ? json(nullptr) : json(culprit.input)}};
  j["detail"] = b.detail.empty() ? json(nullptr) : json(b.detail);
  j["progress"] = b.progress;
  json resets = json::array();
  for (const auto& r : b.reset_requests)
    resets.push_back({{"value", r.value}, {"last_progress", r.last_progress}});
  j["reset_requests"] = resets;
  j["accesses"] = b.accesses;
  j["elapsed_ms"] = ms;
  // A hang gets null instead of an estimate; the other stops still report one.
  j["hardware_time"] = b.outcome == sim::Outcome::hang ? json(nullptr) : hardware_time_json(v.hardware);
  j["saved"] = v.saved ? saved_json(*v.saved) : json(nullptr);
  j["timings"] = v.cfg ? timings_json(v) : json(nullptr);
  j["overrides"] = overrides_json(v);
  // The output record is read only when the boot wrote it, so its initial contents are not passed
  // off as results.
  if (b.output_written) {
    j["output"] = {{"dimm_size_mb", b.output.dimm_size_mb},
                   {"no_interleave", b.output.no_interleave},
                   {"freq", b.output.freq}};
  } else {
    j["output"] = nullptr;
  }
  j["memory_map"] = v.map ? map_json(*v.map) : json(nullptr);
  // Null means that the DRAM was not checked; an empty array would mean a check that reported no
  // ranks.
  if (b.dram_checked) {
    json d = json::array();
    for (const auto& r : b.dram) d.push_back(dram_json(r));
    j["dram"] = d;
  } else {
    j["dram"] = nullptr;
  }
  j["memory"] = b.memory ? memory_json(*b.memory) : json(nullptr);
  // Null can appear at three levels: for the whole section without training data, for one channel,
  // and for the picosecond values of a channel.
  if (v.training) {
    json t = json::array();
    for (const auto& c : *v.training) {
      if (!c) {
        // The null holds the channel's place: with data for the second entry alone, the array is
        // null followed by one object.
        t.push_back(nullptr);
        continue;
      }
      // "searched" comes from the view's last_lane, so it is the same for every channel of the
      // boot. The picosecond keys start as null.
      json ch = {{"channel", c->channel},
                 {"searched", v.last_lane.has_value()},
                 {"coarse", c->coarse},
                 {"quarter", c->quarter},
                 {"fine", c->fine},
                 {"common_ps", nullptr},
                 {"step_ps", nullptr},
                 {"insertion_ps", nullptr},
                 {"lane_ps", nullptr}};
      // The positions depend on the memory and FSB rates as well as on the channel's settings;
      // without a result the raw settings above still stand in the report.
      if (auto l = lane_positions(*c, v.freq, v.fsb)) {
        ch["common_ps"] = l->common_ps;
        ch["step_ps"] = l->step_ps;
        ch["insertion_ps"] = l->insertion_ps;
        ch["lane_ps"] = l->lane_ps;
      }
      t.push_back(ch);
    }
    j["training"] = t;
  } else {
    j["training"] = nullptr;
  }
  return j;
}

}  // namespace

// What was booted: the DIMM of each slot (its image), the straps, the
// caller's input record and the scenario.
json booted_json(const sim::Board& b) {
  // Lists all four slots, empty ones too. "dimm" and "image" are separate because a slot can hold
  // a DIMM whose source name is empty: it then shows true with a null image.
  json slots = json::array();
  for (unsigned slot = 0; slot < 4; ++slot)
    slots.push_back({{"slot", slot},
                     {"dimm", b.spd[slot].has_value()},
                     {"image", b.spd[slot] && !b.spd_source[slot].empty() ? json(b.spd_source[slot])
                                                                          : json(nullptr)}});
  const ddr2::MemInitInput& in = b.input;
  json scenario = json::array();
  for (sim::BootKind k : b.scenario) scenario.push_back(sim::boot_kind_name(k));
  // An empty scenario is reported as a single cold boot, so the array is not empty for readers.
  if (scenario.empty()) scenario.push_back(sim::boot_kind_name(sim::BootKind::cold));
  return {{"slots", slots},
          {"straps", {{"fsb_code", sim::board_fsb_code(b)},
                      {"hb_revision", b.hb_revision},
                      {"lpc_revision", b.lpc_revision},
                      {"hb_e3", b.hb_e3},
                      {"hb_e9", b.hb_e9},
                      {"tpm_present", b.tpm_present}}},
          {"input", {{"boot_mode", b.boot_mode ? json(*b.boot_mode) : json(nullptr)},
                     {"gfx_mem_mb", in.gfx_mem_mb},
                     {"gtt_mem_mb", in.gtt_mem_mb},
                     {"pci_hole_mb", in.pci_hole_mb},
                     {"freq_override", in.freq_override},
                     {"cas_override", in.cas_override},
                     {"trcd_override", in.trcd_override},
                     {"trp_override", in.trp_override},
                     {"tras_override", in.tras_override},
                     {"alt_mode_select", in.alt_mode_select},
                     {"trfc_override", in.trfc_override}}},
          {"saved_block", b.saved_block ? json(hex_string(*b.saved_block)) : json(nullptr)},
          {"scenario", scenario}};
}

json json_report(const Run& run) {
  json boots = json::array();
  // Only the length of boots bounds the loop; views and boot_ms are indexed without a check.
  for (std::size_t i = 0; i < run.boots.size(); ++i)
    boots.push_back(boot_json(run.boots[i], run.views[i], run.boot_ms[i]));
  // Stays null when the board states no expectations. Otherwise "met" is true or false only if
  // they apply to this run, and null if they do not; an empty mismatch list therefore counts as
  // success only together with "applies".
  json expect = nullptr;
  if (!run.board->expect.empty()) {
    json texts = json::array();
    for (const auto& e : run.board->expect) texts.push_back(e.text);
    const auto mismatches = expect_mismatches(run);
    expect = {{"boots", texts},
              {"applies", run.expect_applies},
              {"met", run.expect_applies ? json(mismatches.empty()) : json(nullptr)},
              {"mismatches", mismatches}};
  }
  // Holds only the slots for which dimm_not_found gives a reason, each with its number, so the
  // index in this array is not the slot.
  json missing = json::array();
  for (unsigned slot = 0; slot < 4; ++slot)
    if (auto why = dimm_not_found(*run.board, run.spd, slot))
      missing.push_back({{"slot", slot}, {"reason", *why}});
  return {{"schema_version", kJsonSchemaVersion},
          {"board", run.board->name},
          {"booted", booted_json(*run.board)},
          {"expect", expect},
          {"dimms_not_found", missing},
          {"board_file", run.board_path.empty() ? json(nullptr) : json(run.board_path)},
          {"exit_status", exit_status(run)},
          {"elapsed_ms", run.elapsed_ms},
          {"boots", boots}};
}

}  // namespace tool
