#include "scale.h"

#include <algorithm>
#include <new>

using std::int64_t;
using std::uint32_t;
using std::uint64_t;

constexpr uint64_t CHANNELS = 3;

static scale_stage* stage_of(pixel_sink* sink) {
    return static_cast<scale_stage*>(sink->context);
}

uint64_t scaled_rows(uint64_t width, uint64_t height, uint64_t dots_across, uint32_t stretch_num,
                     uint32_t stretch_den) {
    const uint64_t rows =
        (2 * height * dots_across * stretch_num + width * stretch_den) / (2 * width * stretch_den);
    return std::max<uint64_t>(rows, 1);
}

// ---------------------------------------------------------------------------
// Sums

// Adds the darkness of pixels [first, first + count) of a row, stride bytes
// apart (3 for red, green and blue, 1 for grey, which counts in all three),
// each times its overlap across with the dots it lies under, to sums (kept x
// 3). Per dot, the pixels wholly under it are summed plainly and the two at
// its edges by their share.
static void add_run(const scale_stage& s, uint64_t* sums, uint64_t first, const unsigned char* px,
                    uint64_t count, uint64_t stride) {
    const uint64_t n = s.dots_across, w = s.width;
    const uint64_t run_start = first * n, run_end = (first + count) * n; // in 1/N pixel
    for (uint64_t i = run_start / w; i < s.kept; ++i) {
        const uint64_t u0 = std::max(run_start, i * w), u1 = std::min(run_end, (i + 1) * w);
        if (u0 >= u1) {
            break;
        }
        const uint64_t pf = u0 / n, pl = (u1 - 1) / n; // first and last pixel under the dot
        const unsigned char* f = px + (pf - first) * stride;
        const unsigned char* l = px + (pl - first) * stride;
        uint64_t* dot = sums + CHANNELS * i;
        if (pf == pl) {
            for (uint64_t c = 0; c < CHANNELS; ++c) {
                dot[c] += (u1 - u0) * (255u - f[stride == 1 ? 0 : c]);
            }
        } else {
            const uint64_t wf = (pf + 1) * n - u0, wl = u1 - pl * n, inner = pl - pf - 1;
            uint64_t plain[CHANNELS] = {0, 0, 0};
            if (stride == 1) {
                for (const unsigned char* p = f + 1; p < l; ++p) {
                    plain[0] += *p;
                }
                plain[1] = plain[2] = plain[0];
            } else {
                for (const unsigned char* p = f + 3; p < l; p += 3) {
                    plain[0] += p[0];
                    plain[1] += p[1];
                    plain[2] += p[2];
                }
            }
            for (uint64_t c = 0; c < CHANNELS; ++c) {
                const uint64_t k = stride == 1 ? 0 : c;
                dot[c] += wf * (255u - f[k]) + wl * (255u - l[k]) + n * (255u * inner - plain[c]);
            }
        }
        if (u1 == run_end) {
            break;
        }
    }
}

// Calls add(dot, overlap) for every dot of an axis of size pixels and dots
// dots that pixel p lies under, up to limit dots, with its overlap in 1/dots
// pixel.
template <typename Add>
static void for_each_dot(uint64_t p, uint64_t size, uint64_t dots, uint64_t limit, Add add) {
    const uint64_t u0 = p * dots, u1 = u0 + dots;
    for (uint64_t d = u0 / size; d < limit && d * size < u1; ++d) {
        add(d, std::min(u1, (d + 1) * size) - std::max(u0, d * size));
    }
}

// One pixel's darkness, times its overlap across, to sums (kept x 3).
static void add_pixel(const scale_stage& s, uint64_t* sums, uint64_t x, const unsigned char* rgb) {
    for_each_dot(x, s.width, s.dots_across, s.kept, [&](uint64_t i, uint64_t ox) {
        for (uint64_t c = 0; c < CHANNELS; ++c) {
            sums[CHANNELS * i + c] += ox * (255u - rgb[c]);
        }
    });
}

// ---------------------------------------------------------------------------
// Dot rows

// Dot row j's colours from its sums (kept x 3) to the next stage.
static void hand_on(scale_stage* s, uint64_t j, const uint64_t* sums) {
    const uint64_t area = s->width * s->height;
    for (uint64_t k = 0; k < CHANNELS * s->kept; ++k) {
        const uint64_t total = 255 * area - sums[k];
        s->out[k] = static_cast<unsigned char>((2 * total + area) / (2 * area));
    }
    put_row(s->next, static_cast<int64_t>(j), s->out.data(), s->kept);
}

// Rows in turn: the pixel row t (counted in the order rows come), summed in
// row_sums (or not at all), into the dot rows under it; those it completes go
// on.
static void fold_row(scale_stage* s, uint64_t t, bool touched) {
    const uint64_t h = s->height, r = s->dot_rows;
    const uint64_t top = t * r, bottom = top + r; // in 1/R pixel
    while (s->next_dot_row < r) {
        const uint64_t lo = s->next_dot_row * h, hi = lo + h;
        if (lo >= bottom) {
            break;
        }
        if (touched) {
            const uint64_t oy = std::min(bottom, hi) - std::max(top, lo);
            for (uint64_t k = 0; k < CHANNELS * s->kept; ++k) {
                s->carry[k] += oy * s->row_sums[k];
            }
        }
        if (hi > bottom) {
            break;
        }
        hand_on(s, s->reversed ? r - 1 - s->next_dot_row : s->next_dot_row, s->carry.data());
        std::fill(s->carry.begin(), s->carry.end(), 0);
        ++s->next_dot_row;
    }
}

// Rows in turn: folds the row being summed and every row before row t
// (counted in the order rows come) that never came; row t is summed next.
static void advance_to(scale_stage* s, int64_t t) {
    for (; s->row < t; ++s->row) {
        if (s->row >= 0) {
            fold_row(s, static_cast<uint64_t>(s->row), s->row_touched);
            if (s->row_touched) {
                std::fill(s->row_sums.begin(), s->row_sums.end(), 0);
                s->row_touched = false;
            }
        }
    }
}

// The dots across that pixels [first, end) of a row lie under: [*lo, *hi).
static void dots_under(const scale_stage& s, uint64_t first, uint64_t end, uint64_t* lo,
                       uint64_t* hi) {
    *lo = std::min<uint64_t>(first * s.dots_across / s.width, s.kept);
    *hi = std::min<uint64_t>((end * s.dots_across - 1) / s.width + 1, s.kept);
}

// Rows in no order: the sums of pixels of row y in row_sums (across only,
// dots [lo, hi)) times each overlap down, into the held sums of the dots;
// row_sums is cleared again.
static void hold_sums(scale_stage* s, uint64_t y, uint64_t lo, uint64_t hi) {
    uint64_t* sums = s->row_sums.data();
    for_each_dot(y, s->height, s->dot_rows, s->dot_rows, [&](uint64_t j, uint64_t oy) {
        uint64_t* held = s->held.data() + j * CHANNELS * s->kept;
        for (uint64_t k = CHANNELS * lo; k < CHANNELS * hi; ++k) {
            held[k] += oy * sums[k];
        }
    });
    std::fill(sums + CHANNELS * lo, sums + CHANNELS * hi, 0);
}

// ---------------------------------------------------------------------------
// The sink

// The row y of the picture, counted in the order rows come; -1 when it is
// outside the picture or comes too late.
static int64_t row_in_turn(const scale_stage& s, int64_t y) {
    if (y < 0 || static_cast<uint64_t>(y) >= s.height) {
        return -1;
    }
    const int64_t t = s.reversed ? static_cast<int64_t>(s.height) - 1 - y : y;
    return t >= s.row ? t : -1;
}

// A run of pixels of row y from x on, count of them step_x apart, stride
// bytes apart at px (3: red, green and blue; 1: grey), into the sums.
static void sum_run(scale_stage* s, int64_t x, int64_t y, int step_x, const unsigned char* px,
                    uint32_t count, uint64_t stride) {
    if (y < 0 || static_cast<uint64_t>(y) >= s->height) {
        return;
    }
    const int64_t t = row_in_turn(*s, y);
    if (!s->holding) {
        if (t < 0) {
            return;
        }
        advance_to(s, t);
    }
    const int64_t columns = s->sink.columns;
    uint64_t lo = s->kept, hi = 0;
    if (step_x == 1) {
        const int64_t first = std::max<int64_t>(x, 0), end = std::min<int64_t>(x + count, columns);
        if (first >= end) {
            return;
        }
        add_run(*s, s->row_sums.data(), static_cast<uint64_t>(first),
                px + stride * static_cast<uint64_t>(first - x), static_cast<uint64_t>(end - first),
                stride);
        dots_under(*s, static_cast<uint64_t>(first), static_cast<uint64_t>(end), &lo, &hi);
    } else {
        for (uint32_t i = 0; i < count; ++i, x += step_x, px += stride) {
            if (x >= 0 && x < columns) {
                const unsigned char rgb[3] = {px[0], px[stride == 1 ? 0 : 1],
                                              px[stride == 1 ? 0 : 2]};
                add_pixel(*s, s->row_sums.data(), static_cast<uint64_t>(x), rgb);
                uint64_t pixel_lo, pixel_hi;
                dots_under(*s, static_cast<uint64_t>(x), static_cast<uint64_t>(x) + 1, &pixel_lo,
                           &pixel_hi);
                lo = std::min(lo, pixel_lo);
                hi = std::max(hi, pixel_hi);
            }
        }
    }
    if (s->holding) {
        if (lo < hi) {
            hold_sums(s, static_cast<uint64_t>(y), lo, hi);
        }
    } else {
        s->row_touched = true;
    }
}

static void put_scaled(pixel_sink* sink, int64_t x, int64_t y, int step_x, int step_y,
                       const unsigned char* rgb, uint32_t count) {
    scale_stage* s = stage_of(sink);
    if (s->passing) {
        s->next->put(s->next, x, y, step_x, step_y, rgb, count);
    } else if (step_y == 0) {
        sum_run(s, x, y, step_x, rgb, count, 3);
    } else {
        for (uint32_t i = 0; i < count; ++i, x += step_x, y += step_y, rgb += 3) {
            sum_run(s, x, y, 1, rgb, 1, 3);
        }
    }
}

static void put_scaled_grey(pixel_sink* sink, int64_t x, int64_t y, const unsigned char* grey,
                            uint32_t count) {
    scale_stage* s = stage_of(sink);
    if (s->passing) {
        put_grey_row(s->next, x, y, grey, count);
    } else {
        sum_run(s, x, y, 1, grey, count, 1);
    }
}

// Back to no pixel summed and no dot row handed on.
static void reset(scale_stage* s) {
    s->row = -1;
    s->row_touched = false;
    s->next_dot_row = 0;
    std::fill(s->row_sums.begin(), s->row_sums.end(), 0);
    std::fill(s->carry.begin(), s->carry.end(), 0);
    std::fill(s->held.begin(), s->held.end(), 0);
}

static bool start_scaled(pixel_sink* sink, uint32_t width, uint32_t height, pixel_order order) {
    scale_stage* s = stage_of(sink);
    s->width = width;
    s->height = height;
    s->dots_across = s->dots_across_asked != 0 ? s->dots_across_asked : width;
    // A picture without pixels has nothing to scale.
    s->dot_rows = width == 0 || height == 0
                      ? height
                      : scaled_rows(width, height, s->dots_across, s->stretch_num, s->stretch_den);
    s->passing = width == 0 || height == 0 || (s->dots_across == width && s->dot_rows == height);
    if (s->passing) {
        if (!s->next->start(s->next, width, height, order)) {
            return false;
        }
        sink->columns = s->next->columns;
        return true;
    }
    if (s->dot_rows > MAX_PICTURE_ROWS || width > SCALE_MAX_WIDTH) {
        return false; // like any picture past the limits
    }
    s->kept = static_cast<uint32_t>(std::min<uint64_t>(s->dots_across, MAX_WIDTH));
    s->reversed = order == ROWS_FROM_BOTTOM;
    s->holding = order == ANY_ORDER;
    // The pixels under the dots kept.
    sink->columns = static_cast<uint32_t>(std::min<uint64_t>(
        width, (uint64_t{s->kept} * width + s->dots_across - 1) / s->dots_across));
    const uint64_t sums = CHANNELS * s->kept;
    if (s->holding && s->dot_rows * sums * sizeof(uint64_t) > SCALE_MAX_HELD_BYTES) {
        return false;
    }
    try {
        s->row_sums.assign(sums, 0);
        s->carry.assign(s->holding ? 0 : sums, 0);
        s->held.assign(s->holding ? s->dot_rows * sums : 0, 0);
        s->out.assign(sums, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    reset(s);
    return s->next->start(s->next, static_cast<uint32_t>(s->dots_across),
                          static_cast<uint32_t>(s->dot_rows), s->holding ? ROWS_FROM_TOP : order);
}

static void restart_scaled(pixel_sink* sink) {
    scale_stage* s = stage_of(sink);
    if (!s->passing) {
        reset(s);
    }
    if (s->next->restart != nullptr) {
        s->next->restart(s->next);
    }
}

static void finish_scaled(pixel_sink* sink) {
    scale_stage* s = stage_of(sink);
    if (!s->passing && s->holding) {
        for (uint64_t j = 0; j < s->dot_rows; ++j) {
            hand_on(s, j, s->held.data() + j * CHANNELS * s->kept);
        }
    } else if (!s->passing) {
        advance_to(s, static_cast<int64_t>(s->height));
    }
    if (s->next->finish != nullptr) {
        s->next->finish(s->next);
    }
}

void open_scale_stage(scale_stage* stage, pixel_sink* next, uint32_t dots_across,
                      uint32_t stretch_num, uint32_t stretch_den) {
    stage->sink = {stage,           start_scaled,   put_scaled,   0,
                   put_scaled_grey, restart_scaled, finish_scaled};
    stage->next = next;
    stage->dots_across_asked = dots_across;
    stage->stretch_num = stretch_num;
    stage->stretch_den = stretch_den;
    stage->width = stage->height = stage->dots_across = stage->dot_rows = 0;
    stage->kept = 0;
    stage->passing = stage->reversed = stage->holding = false;
    stage->row = -1;
    stage->row_touched = false;
    stage->next_dot_row = 0;
}
