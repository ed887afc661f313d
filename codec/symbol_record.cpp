#include "codec/symbol_record.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "base/run_events.h"
#include "codec/frame_plan.h"
#include "codec/transform_row.h"
#include "input/row_reader.h"
#include "output/output_stream.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kDiscardBytes = 256 * 1024;

size_t round_to_page(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

}  // namespace

SymbolRecord::~SymbolRecord() { release(); }

void SymbolRecord::release() {
    if (base_ != nullptr) ::munmap(base_, mapped_);
    base_ = nullptr;
    mapped_ = 0;
}

bool SymbolRecord::start(const RowCoderPlan& plan, const ScanState& state, int rows, int split) {
    if (base_ != nullptr || budget_ == 0 || !transform_kernels_apply(state)) return false;
    rows_ = rows;
    split_ = split;
    mcus_ = state.plan->mcus_per_row();
    mcu_height_ = 8 * state.plan->mcu_height_blocks;
    restart_ = state.plan->restart;
    row_symbols_ = record_symbol_room(plan);
    row_extras_ = record_extra_room(plan);
    // The parts share the budget as they share the rows.
    part_limit_[0] = split < rows ? budget_ / static_cast<size_t>(rows) * static_cast<size_t>(split) : budget_;
    part_limit_[1] = budget_ - part_limit_[0];
    // A row is kept while its part is within its limit, and one more where the row after
    // it does not start a band: each area has room for the limit and the most two rows
    // can take beyond it; only the pages written are touched.
    // Each area starts on a page of its own, so that the pages the writing pass is done
    // with can be given back (discard_before).
    area_ = round_to_page(budget_ + 2 * std::max(row_symbols_, row_extras_));
    const size_t head = round_to_page(sizeof(Mark) * static_cast<size_t>(rows) + sizeof(PartState) * 2);
    mapped_ = head + 4 * area_;
    // Shared, so that a helper process of the counting pass keeps its part here too.
    void* m = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    base_ = static_cast<uint8_t*>(m);
    marks_ = reinterpret_cast<Mark*>(base_);
    parts_ = reinterpret_cast<PartState*>(base_ + sizeof(Mark) * static_cast<size_t>(rows));
    for (int p = 0; p < 2; ++p) {
        symbols_[p] = base_ + head + (2 * static_cast<size_t>(p)) * area_;
        extras_[p] = symbols_[p] + area_;
    }
    return true;
}

void SymbolRecord::restart_part(int part) {
    parts_[part].kept = 0;
    parts_[part].symbols_end = 0;
    parts_[part].extras_end = 0;
    stopping_ = false;
    cursor_ = RecordCursor{symbols_[part], 0, 0, extras_[part]};
    cursor_part_ = part;
    keeping_ = true;
    if (part == 1) fix_split_ = false;
}

void SymbolRecord::count_row(OutputStream& out, const RowCoderPlan& plan, int row, const int16_t* coefficients) {
    const int part = part_of(row);
    if (part != cursor_part_) restart_part(part);
    const size_t symbols_used = static_cast<size_t>(cursor_.symbols - symbols_[part]);
    const size_t extras_used = static_cast<size_t>(cursor_.extras - extras_[part]);
    const size_t used = symbols_used + extras_used;
    const size_t limit = part_limit_[part];
    if (keeping_ && used > limit) stopping_ = true;
    // A record of one part is only used whole: where its rows so far (an eighth of them
    // at least) took more than their share of the limit, it is not likely to fit, and it
    // stops keeping at once (the pixels are then read again in the writing pass). Two
    // parts keep what fits, and the writing pass reads the pixels of the other rows.
    // (Coding the symbols again is faster than reading and transforming the pixels at
    // every quality: a 12-megapixel photo's writing pass from a whole record takes a
    // fifth to a quarter less time at qualities 75 to 95.)
    const int part_first = part == 0 ? 0 : split_;
    const int part_rows = part == 0 ? split_ : rows_ - split_;
    const int done = row - part_first;
    if (keeping_ && split_ >= rows_ && done * 8 >= part_rows &&
        used * static_cast<size_t>(part_rows) > limit * static_cast<size_t>(done))
        stopping_ = true;
    // The part stops where a band of pixels starts, so that the writing pass can read
    // them from there, with the DC predictors it needs there.
    if (keeping_ && stopping_ && row * mcu_height_ % kBandRows == 0) {
        keeping_ = false;
        parts_[part].kept = done;
        parts_[part].symbols_end = symbols_used;
        parts_[part].extras_end = extras_used + (cursor_.bits > 0 ? 1 : 0);
        get_dc_predictors(plan, parts_[part].dc_after);
    }
    if (!keeping_) {
        code_mcus(out, plan, coefficients, mcus_);
        return;
    }
    marks_[row] = Mark{symbols_used, extras_used * 8 + static_cast<uint64_t>(cursor_.bits)};
    count_and_record_mcus(plan, coefficients, mcus_, cursor_);
}

void SymbolRecord::end_part(int part) {
    if (part != cursor_part_) restart_part(part);  // a part without rows
    if (cursor_.bits > 0) {
        // The unfinished byte's bits, padded, go to memory.
        const uint8_t last = static_cast<uint8_t>(cursor_.pending << (8 - cursor_.bits));
        *cursor_.extras++ = last;
        cursor_.bits = 0;
    }
    if (keeping_) {
        parts_[part].kept = part == 0 ? split_ : rows_ - split_;
        parts_[part].symbols_end = static_cast<size_t>(cursor_.symbols - symbols_[part]);
        parts_[part].extras_end = static_cast<size_t>(cursor_.extras - extras_[part]);
    }
    cursor_part_ = -1;
}

void SymbolRecord::set_split_dc(const int16_t* first_values, const int16_t* predictors) {
    std::copy(first_values, first_values + kMaxPredictors, first_values_);
    std::copy(predictors, predictors + kMaxPredictors, predictors_);
    fix_split_ = true;
}

bool SymbolRecord::complete() const {
    if (base_ == nullptr) return false;
    return parts_[0].kept == split_ && parts_[1].kept == rows_ - split_;
}

size_t SymbolRecord::discard_before(int row) {
    const int part = part_of(row);
    const bool row_kept = kept(row);
    const size_t symbols_end = row_kept ? marks_[row].symbol : parts_[part].symbols_end;
    const size_t extras_end = row_kept ? marks_[row].extra_bit / 8 : parts_[part].extras_end;
    const auto discard = [](uint8_t* area, size_t& done, size_t end) {
        const size_t pages = end / kPage * kPage;
        // A quarter of a megabyte at a time: each call costs the other thread's core a
        // flush of its address translations (given back row by row, 4000 x 3000 -s2
        // -q50 -2 took 30 % longer).
        if (pages < done + kDiscardBytes) return;
        // Shared anonymous memory: the pages themselves are freed, not only unmapped.
        ::madvise(area + done, pages - done, MADV_REMOVE);
        done = pages;
    };
    discard(symbols_[part], discarded_[part].symbols, symbols_end);
    discard(extras_[part], discarded_[part].extras, extras_end);
    return discarded_[part].symbols + discarded_[part].extras;
}

bool SymbolRecord::partly_kept() const {
    if (base_ == nullptr || split_ >= rows_ || !(restart_ || fix_split_)) return false;
    return parts_[0].kept + parts_[1].kept > 0;
}

bool SymbolRecord::kept(int row) const {
    const int part = part_of(row);
    return row - (part == 0 ? 0 : split_) < parts_[part].kept;
}

void SymbolRecord::predictors_before(const RowCoderPlan& plan, const ScanState& state, int row,
                                     int16_t* values) const {
    const int part = part_of(row);
    if (part == 1 && row == split_) {
        // The first part's last predictors, as the counting pass had them (0 after a
        // restart marker).
        if (fix_split_) {
            dc_by_predictor(plan, state, predictors_, values);
        } else {
            std::fill(values, values + kMaxPredictors, int16_t{0});
        }
        return;
    }
    std::copy(std::begin(parts_[part].dc_after), std::end(parts_[part].dc_after), values);
}

ReplayCursor SymbolRecord::cursor_of(int row) const {
    const int part = part_of(row);
    return ReplayCursor{symbols_[part] + marks_[row].symbol, extras_[part], marks_[row].extra_bit};
}

const DcFix* SymbolRecord::fix_of(const RowCoderPlan& plan, const ScanState& state, int row, DcFix& fix) const {
    if (!fix_split_ || row != split_) return nullptr;
    make_dc_fix(plan, state, first_values_, predictors_, fix);
    return &fix;
}

void SymbolRecord::replay_row(OutputStream& out, const RowCoderPlan& plan, const ScanState& state, int row) const {
    ReplayCursor cursor = cursor_of(row);
    DcFix fix;
    replay_mcus(out, plan, cursor, mcus_, fix_of(plan, state, row, fix));
}

void SymbolRecord::replay_row_raw(const RowCoderPlan& plan, const ScanState& state, int row, PrecodedMcus& p) const {
    ReplayCursor cursor = cursor_of(row);
    DcFix fix;
    replay_mcus_raw(plan, p, cursor, mcus_, fix_of(plan, state, row, fix));
}
