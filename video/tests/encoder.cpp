/*
 * Builds test input and reference output for a block-based video decoder. A picture is cut into
 * blocks of 32x4 luma and 2x16 samples per chroma plane, and each block is written raw or coded
 * through a bit writer. Coding folds the block into three sample areas, undoes any interleave,
 * plans twelve 4x4 sub-blocks and only then writes their fields. The results are packed at 32-byte
 * steps into pages or one stream, with a table entry locating each block. A fake pager serves
 * those pages and logs calls, and a converter produces the expected semi-planar output.
 */
#include "encoder.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

namespace pexo_test {

// Writes the low nbits of value, least significant bit first, and drops higher bits. Bytes also
// fill from bit 0 up, so Put(5, 3) on an empty writer leaves the byte 0x05.
void BitWriter::Put(uint32_t value, int nbits) {
  for (int k = 0; k < nbits; k++, bits_++) {
    if (bits_ / 8 >= bytes_.size()) bytes_.push_back(0);
    if ((value >> k) & 1u) bytes_[bits_ / 8] |= static_cast<uint8_t>(1u << (bits_ % 8));
  }
}

namespace {

// Where chroma sample (row r, column c) sits in its 8 x 4 folded area.
void FoldPos(int r, int c, int* row, int* col) {
  // Folds 2x16 chroma into 4x8. Every second run of four columns goes two rows down and is
  // mirrored, so neighbours across the fold stay in the same column: (1, 5) lands at (3, 2), right
  // below (1, 2)'s column.
  if (c < 4) {
    *row = r;
    *col = c;
  } else if (c < 8) {
    *row = r + 2;
    *col = 7 - c;
  } else if (c < 12) {
    *row = r;
    *col = c - 4;
  } else {
    *row = r + 2;
    *col = 19 - c;
  }
}

// Coding order of the 4x4 sub-blocks: (component, x, y).
const int kOrder[12][3] = {{0, 0, 0},  {0, 4, 0},  {0, 8, 0}, {0, 12, 0}, {0, 16, 0}, {0, 20, 0},
                           {0, 24, 0}, {0, 28, 0}, {1, 0, 0}, {1, 4, 0},  {2, 0, 0},  {2, 4, 0}};

// Number of bits needed to hold v: 0 gives 0, 1 gives 1, 5 gives 3.
int BitsFor(uint32_t v) {
  int n = 0;
  while (v >> n) n++;
  return n;
}

// Payload bits for four sibling values of m bits each. From m = 2 on, one zero sibling is left
// out, leaving 3 * m. This must agree with what PutChildren writes, or the planned costs drift
// from the real size.
int G(int m) { return m == 0 ? 0 : m == 1 ? 4 : 3 * m; }

// Raster index (row*4+col) of leaf j (0..3) of level-1 node k (0..3) in tree mode 0..3.
int LeafPos(int mode, int k, int j) {
  switch (mode) {
    case 0: {  // quadrants TL TR BL BR, leaves TL TR BL BR
      // Example: k = 1, j = 2 is the lower left leaf of the top right quadrant, (0 + 1) * 4 + 2 +
      // 0 = 6.
      int qr = k / 2, qc = k % 2;
      return (2 * qr + j / 2) * 4 + 2 * qc + j % 2;
    }
    case 1:
      return k * 4 + j;  // node k is row k
    case 2:
      return j * 4 + k;  // node k is column k
    default: {           // checkerboard
      static const int kCheck[4][4][2] = {{{0, 0}, {0, 2}, {1, 1}, {1, 3}},
                                          {{0, 1}, {0, 3}, {1, 0}, {1, 2}},
                                          {{2, 0}, {2, 2}, {3, 1}, {3, 3}},
                                          {{2, 1}, {2, 3}, {3, 0}, {3, 2}}};
      return kCheck[k][j][0] * 4 + kCheck[k][j][1];
    }
  }
}

// Plan for one 4x4 sub-block. Modes 0..3 are trees, 4 is a minimum plus residuals, 5 repeats the
// previous base, 6 is a constant fill and 7 stores plain samples.
struct Sub {
  int mode = 7, type = 1, hb = 0;
  // nb[0] is the width of the node values, or of the residuals in mode 4; nb[1..4] are the leaf
  // widths of nodes 0..3, each nb[0] plus its delta.
  int nb[5] = {};
  int delta[4] = {};
  // Index of the zero child left out of the payload, per group as in nb; 255 means none is left
  // out.
  int zcd[5] = {255, 255, 255, 255, 255};
  uint32_t root = 0, nodes[4] = {}, leaves[4][4] = {};
  // Value a following mode 5 sub-block repeats, so it is set in every mode.
  uint32_t base = 0;
  uint16_t s[16] = {};
  int cost = 0;
};

int FirstZero(const uint32_t* v, int n) {
  for (int i = 0; i < n; i++)
    if (v[i] == 0) return i;
  return -1;
}

// Splits the samples so that s = root + nodes[k] + leaves[k][j], all parts non-negative, then
// searches for the cheapest widths. Returns false with *out untouched when no candidate fits,
// which takes a node value of more than 15 bits.
bool PlanTree(int mode, int d, Sub* out) {
  Sub t = *out;
  t.mode = mode;
  uint32_t mn = *std::min_element(t.s, t.s + 16);
  t.root = mn;
  int need[4];
  for (int k = 0; k < 4; k++) {
    uint32_t gm = 0xFFFFFFFF;
    for (int j = 0; j < 4; j++) gm = std::min<uint32_t>(gm, t.s[LeafPos(mode, k, j)]);
    t.nodes[k] = gm - mn;
    uint32_t lm = 0;
    for (int j = 0; j < 4; j++) {
      t.leaves[k][j] = t.s[LeafPos(mode, k, j)] - gm;
      lm = std::max(lm, t.leaves[k][j]);
    }
    need[k] = BitsFor(lm);
  }
  int need0 = BitsFor(*std::max_element(t.nodes, t.nodes + 4));
  int best = -1;
  Sub bestsub;
  // The node width may exceed need0: a wider one can bring the leaf widths within reach of the
  // deltas, or make deltas unnecessary. Starting at need0 ensures the node values themselves fit.
  for (int nb0 = need0; nb0 <= 15; nb0++) {
    for (int type = 0; type < 4; type++) {
      int nb[4], delta[4];
      bool ok = true;
      int hb = 0;
      // Type 1 has no deltas, so every leaf group uses nb0 and the widest group decides whether it
      // fits.
      if (type == 1) {
        for (int k = 0; k < 4; k++) {
          nb[k] = nb0;
          delta[k] = 0;
          ok &= need[k] <= nb0;
        }
      } else if (type == 2) {
        int mx = *std::max_element(need, need + 4);
        // One shared 2-bit delta must cover the widest group. The lower limits keep it in the
        // signed range and keep nb0 + dl from going below zero.
        int dl = std::max({mx - nb0, -2, -nb0});
        ok = dl <= 1;
        for (int k = 0; k < 4; k++) {
          nb[k] = nb0 + dl;
          delta[k] = dl;
        }
        hb = 2;
      } else {
        // Types 0 and 3 carry one delta per node, signed 2-bit (-2..1) or signed 3-bit (-4..3).
        // With need = {3, 1, 0, 2} and nb0 = 2, type 0 gets deltas 1, -1, -2, 0 and meets each
        // width exactly.
        int lo = type == 0 ? -2 : -4, hi = type == 0 ? 1 : 3;
        for (int k = 0; k < 4; k++) {
          delta[k] = std::max({need[k] - nb0, lo, -nb0});
          ok &= delta[k] <= hi;
          nb[k] = nb0 + delta[k];
        }
        hb = type == 0 ? 8 : 12;
      }
      if (!ok) continue;
      // Each group of width 2 or more spends 2 bits on naming its omitted zero child.
      int zbits = (nb0 >= 2 ? 2 : 0);
      int payload = d + G(nb0);
      for (int k = 0; k < 4; k++) {
        zbits += nb[k] >= 2 ? 2 : 0;
        payload += G(nb[k]);
      }
      // Mode, type and nb0 fields, then deltas, zero-child indices and payload. For the widths 2
      // and {3, 1, 0, 2} in type 0 at d = 8 this is 9 + 8 + 6 + (8 + 6 + 9 + 4 + 0 + 6) = 56. The
      // field sizes must match those EncodeCoded writes.
      int cost = 3 + 2 + 4 + hb + zbits + payload;
      // Strict comparison keeps the first of equal candidates, so the smaller nb0 and then the
      // lower type win and output stays repeatable.
      if (best < 0 || cost < best) {
        best = cost;
        bestsub = t;
        bestsub.type = type;
        bestsub.hb = hb;
        bestsub.nb[0] = nb0;
        for (int k = 0; k < 4; k++) {
          bestsub.nb[k + 1] = nb[k];
          bestsub.delta[k] = delta[k];
        }
        bestsub.cost = cost;
      }
    }
  }
  if (best < 0) return false;
  // Zero children: each node's minimum child is 0.
  if (bestsub.nb[0] >= 2) bestsub.zcd[0] = FirstZero(bestsub.nodes, 4);
  for (int k = 0; k < 4; k++)
    if (bestsub.nb[k + 1] >= 2) bestsub.zcd[k + 1] = FirstZero(bestsub.leaves[k], 4);
  *out = bestsub;
  return true;
}

// Plans mode 4: the minimum in d bits, then sixteen residuals of one width.
void PlanFlat(int d, Sub* t) {
  t->mode = 4;
  uint32_t mn = *std::min_element(t->s, t->s + 16);
  t->base = mn;
  uint32_t res[16], mx = 0;
  for (int i = 0; i < 16; i++) {
    res[i] = t->s[i] - mn;
    mx = std::max(mx, res[i]);
  }
  t->nb[0] = BitsFor(mx);
  // Naming the zero residual costs 4 bits and saves nb[0], so it breaks even at width 4: 4 + 15 *
  // 4 = 16 * 4. Some residual is zero because the minimum was subtracted.
  if (t->nb[0] >= 4) t->zcd[0] = FirstZero(res, 16);
  t->cost = 3 + 4 + (t->nb[0] >= 4 ? 4 : 0) + d + (t->nb[0] < 4 ? 16 * t->nb[0] : 15 * t->nb[0]);
}

// Writes one group of four values. A width of 0 writes nothing, since all four are zero; from
// width 2 on the child named by zcd is skipped, so it must really be zero.
void PutChildren(BitWriter& w, int m, int zcd, const uint32_t* v) {
  if (m < 1) return;
  for (int j = 0; j < 4; j++) {
    if (m >= 2 && j == zcd) continue;
    w.Put(v[j], m);
  }
}

// Source position in S of every position of D named by interleave mode `mode`
// (-1: not named, stays as it was). Positions are row * 32 + column.
std::vector<int> InterleaveSources(int mode, int W, int H, int yr, int xr) {
  std::vector<int> src(16 * 32, -1);
  auto at = [](int r, int c) { return r * 32 + c; };
  if (mode == 1) {
    // A shift count outside 0..30 gives a run length of 0, which names no position. Otherwise runs
    // of h columns are exchanged between paired rows: with W = 32 and yr = 1, h is 8 and columns
    // 8..15 of row 0 trade places with columns 0..7 of row 1.
    int h = (yr + 1 < 0 || yr + 1 > 30) ? 0 : W >> (yr + 1);
    for (int r = 0; r < 4 && h >= 1; r++)
      for (int j = 0; j < 4 && (j + 1) * h <= W; j++)
        for (int u = 0; u < h; u++) {
          int c = j * h + u;
          if (r % 2 == j % 2)
            src[at(r, c)] = at(r, c);
          else if (r % 2 == 0)
            src[at(r, c)] = at(r + 1, (j - 1) * h + u);
          else
            src[at(r, c)] = at(r - 1, (j + 1) * h + u);
        }
  } else if (mode == 2) {
    // Riffles the two halves of each 2h-wide group within a row. With W = 32 and xr = 0, h is 16
    // and columns 0, 1, 2, 3 come from 0, 16, 1, 17.
    int h = (xr + 1 < 0 || xr + 1 > 30) ? 0 : W >> (xr + 1);
    for (int r = 0; r < H && h >= 1; r++)
      for (int g = 0; g <= xr; g++)
        for (int u = 0; u < h; u++) {
          int b = 2 * h * g;
          src[at(r, b + 2 * u)] = at(r, b + u);
          src[at(r, b + 2 * u + 1)] = at(r, b + h + u);
        }
  } else if (mode == 3) {
    // Works on four rows and groups of 4q columns, mixing rows half and half + 2. With W = 32 and
    // xr = 0, q is 8: row 0 starts with (0, 0), (0, 16), (0, 1), and its column 16 comes from (2,
    // 0).
    int q = (xr + 2 < 0 || xr + 2 > 30) ? 0 : W >> (xr + 2);
    for (int g = 0; g <= xr && q >= 1; g++)
      for (int u = 0; u < q; u++)
        for (int half = 0; half < 2; half++) {
          int b = 4 * q * g, sa = half, sb = half + 2, d0 = 2 * half, d1 = 2 * half + 1;
          src[at(d0, b + 2 * u)] = at(sa, b + u);
          src[at(d0, b + 2 * u + 1)] = at(sa, b + 2 * q + u);
          src[at(d0, b + 2 * q + 2 * u)] = at(sb, b + u);
          src[at(d0, b + 2 * q + 2 * u + 1)] = at(sb, b + 2 * q + u);
          src[at(d1, b + 2 * u)] = at(sa, b + q + u);
          src[at(d1, b + 2 * u + 1)] = at(sa, b + 3 * q + u);
          src[at(d1, b + 2 * q + 2 * u)] = at(sb, b + q + u);
          src[at(d1, b + 2 * q + 2 * u + 1)] = at(sb, b + 3 * q + u);
        }
  }
  return src;
}

// Finds S with interleave(S) == D for one area; throws when the mode is not a
// permutation for these rides.
void Deinterleave(uint16_t* area, int mode, int W, int H, int yr, int xr) {
  if (mode == 0) return;
  std::vector<int> src = InterleaveSources(mode, W, H, yr, xr);
  // Starts as a copy so that positions the mode doesn't name keep their samples.
  std::vector<uint16_t> S(area, area + 512);
  std::vector<int> filled(512, 0);
  for (int p = 0; p < 512; p++)
    if (src[p] >= 0) {
      S[src[p]] = area[p];
      filled[src[p]]++;
    }
  // Named destinations and filled sources must be the same set, each filled once; otherwise a
  // sample was lost or overwritten. The test runs before the copy back, so area is unchanged when
  // this throws.
  for (int p = 0; p < 512; p++)
    if ((src[p] >= 0) != (filled[p] == 1) || filled[p] > 1)
      throw std::runtime_error("interleave mode is not a permutation for these rides");
  std::copy(S.begin(), S.end(), area);
}

}  // namespace

std::vector<uint16_t> FoldBlock(const Block& b) {
  // Areas of 16 rows by 32 columns: luma at 0, u at 512, v at 1024. Only the first four rows of
  // each are used, and the rest stays zero.
  std::vector<uint16_t> buf(4 * 16 * 32, 0);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 32; c++) buf[r * 32 + c] = b.y[r][c];
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 16; c++) {
      int fr, fc;
      FoldPos(r, c, &fr, &fc);
      buf[512 + fr * 32 + fc] = b.u[r][c];
      buf[1024 + fr * 32 + fc] = b.v[r][c];
    }
  return buf;
}

// Writes four groups, each with 8 luma columns and the 4 chroma columns beneath them. Without
// eight_bit, samples always take 10 bits.
void EncodeRaw(BitWriter& w, const Block& b, bool eight_bit) {
  for (int g = 0; g < 4; g++) {
    if (eight_bit) {
      for (int half = 0; half < 2; half++)
        for (int r = 0; r < 4; r++)
          for (int c = 0; c < 4; c++) w.Put(b.y[r][8 * g + 4 * half + c], 8);
      for (int r = 0; r < 2; r++)
        for (int c = 0; c < 4; c++) {
          w.Put(b.u[r][4 * g + c], 8);
          w.Put(b.v[r][4 * g + c], 8);
        }
    } else {
      // The 10-bit layout leads with the last column of both 4x4 luma halves and the first chroma
      // column, then the remaining samples. Each run is twelve samples, 120 bits, followed by
      // Skip(8).
      for (int r = 0; r < 4; r++) w.Put(b.y[r][8 * g + 3], 10);
      for (int r = 0; r < 4; r++) w.Put(b.y[r][8 * g + 7], 10);
      w.Put(b.u[0][4 * g], 10);
      w.Put(b.v[0][4 * g], 10);
      w.Put(b.u[1][4 * g], 10);
      w.Put(b.v[1][4 * g], 10);
      w.Skip(8);
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++) w.Put(b.y[r][8 * g + c], 10);
      w.Skip(8);
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++) w.Put(b.y[r][8 * g + 4 + c], 10);
      w.Skip(8);
      for (int r = 0; r < 2; r++)
        for (int c = 1; c < 4; c++) {
          w.Put(b.u[r][4 * g + c], 10);
          w.Put(b.v[r][4 * g + c], 10);
        }
      w.Skip(8);
    }
  }
}

// Plans all twelve sub-blocks before the first Put, so a false return leaves w untouched. False
// means a forced tree mode doesn't fit; *why then holds the reason if why is non-null.
bool EncodeCoded(BitWriter& w, const Block& b, const CodedOptions& opt, std::string* why) {
  const int d = opt.depth;
  std::vector<uint16_t> buf = FoldBlock(b);
  // The coded samples have to be the ones that give the block's samples after interleaving, so the
  // inverse is applied before planning.
  if (opt.il.yflag) Deinterleave(buf.data(), opt.ymode, 32, 4, opt.il.y_yride, opt.il.y_xride);
  if (opt.il.cflag)
    for (int c = 1; c <= 2; c++)
      Deinterleave(buf.data() + 512 * c, opt.cmode, 8, 4, opt.il.c_yride, opt.il.c_xride);
  // Constants of mode 6: full-scale luma and mid-scale chroma, 255 and 128 at depth 8.
  const uint32_t fill[3] = {(1u << d) - 1, 1u << (d - 1), 1u << (d - 1)};

  Sub sub[12];
  // Starts at a value beyond the 8- and 10-bit sample range, so the first sub-block of a component
  // isn't automatically chosen as a repeat.
  uint32_t last_base[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  for (int i = 0; i < 12; i++) {
    int comp = kOrder[i][0], x = kOrder[i][1], y = kOrder[i][2];
    Sub& t = sub[i];
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) t.s[r * 4 + c] = buf[comp * 512 + (y + r) * 32 + x + c];
    int forced = opt.modes[i];
    bool all_fill = std::all_of(t.s, t.s + 16, [&](uint16_t v) { return v == fill[comp]; });
    bool all_last = std::all_of(t.s, t.s + 16, [&](uint16_t v) { return v == last_base[comp]; });
    // Negative entries in opt.modes leave the choice to the encoder. A forced 5 or 6 is taken
    // without testing the samples, and since neither mode writes any, only matching samples
    // survive.
    if (forced == 5 || (forced < 0 && all_last)) {
      t.mode = 5;
      t.nb[0] = -1;
      t.base = i > 0 ? sub[i - 1].base : 0xFFFF;
    } else if (forced == 6 || (forced < 0 && all_fill)) {
      t.mode = 6;
      t.nb[0] = -2;
      t.base = fill[comp];
    } else {
      Sub best = t;
      // Plain samples are the baseline, 131 bits at d = 8. Automatic candidates must be strictly
      // cheaper to replace it, so ties go to plain, then flat, then the lowest tree mode.
      best.mode = 7;
      best.cost = 3 + 16 * d;
      if (forced == 4 || forced < 0) {
        Sub f = t;
        PlanFlat(d, &f);
        if (forced == 4 || f.cost < best.cost) best = f;
      }
      for (int m = 0; m < 4; m++)
        if (forced == m || forced < 0) {
          Sub tr = t;
          if (PlanTree(m, d, &tr) && (forced == m || tr.cost < best.cost))
            best = tr;
          else if (forced == m) {
            if (why) *why = "tree mode does not fit";
            return false;
          }
        }
      t = best;
      if (t.mode == 7) {
        t.nb[0] = -3;
        t.base = t.s[0];
      }
      if (t.mode < 4) t.base = t.root;
    }
    last_base[comp] = t.base;
  }

  // Fields are grouped by kind across all sub-blocks, not by sub-block: modes, types, widths,
  // deltas, zero-child indices, then payload. Each loop's conditions depend only on fields written
  // earlier, which lets a reader know what follows.
  if (opt.il.yflag) w.Put(opt.ymode, 2);
  if (opt.il.cflag) w.Put(opt.cmode, 2);
  for (auto& t : sub) w.Put(t.mode, 3);
  for (auto& t : sub)
    if (t.mode < 4) w.Put(t.type, 2);
  for (auto& t : sub)
    if (t.mode <= 4) w.Put(t.nb[0], 4);
  for (auto& t : sub) {
    if (t.mode >= 4) continue;
    if (t.type == 0)
      for (int k = 0; k < 4; k++) w.PutSigned(t.delta[k], 2);
    // Type 2 gave all four nodes the same delta, so the first stands for them all.
    if (t.type == 2) w.PutSigned(t.delta[0], 2);
    if (t.type == 3)
      for (int k = 0; k < 4; k++) w.PutSigned(t.delta[k], 3);
  }
  for (auto& t : sub) {
    if (t.mode == 4 && t.nb[0] >= 4) w.Put(t.zcd[0], 4);
    if (t.mode < 4) {
      if (t.nb[0] >= 2) w.Put(t.zcd[0], 2);
      for (int k = 1; k <= 4; k++)
        if (t.nb[k] >= 2) w.Put(t.zcd[k], 2);
    }
  }
  for (auto& t : sub) {
    if (t.mode < 4) {
      w.Put(t.root, d);
      PutChildren(w, t.nb[0], t.zcd[0], t.nodes);
      for (int k = 0; k < 4; k++) PutChildren(w, t.nb[k + 1], t.zcd[k + 1], t.leaves[k]);
    } else if (t.mode == 4) {
      w.Put(t.base, d);
      for (int i = 0; i < 16; i++) {
        // Width 0 means every sample equals the base, which has just been written.
        if (t.nb[0] == 0 || (t.nb[0] >= 4 && i == t.zcd[0])) continue;
        w.Put(t.s[i] - t.base, t.nb[0]);
      }
    } else if (t.mode == 7) {
      for (int i = 0; i < 16; i++) w.Put(t.s[i], d);
    }
  }
  return true;
}

// Cuts out one block and repeats the edge samples beyond the picture. At width 40, block column 1
// covers 32..63, and everything from 40 on reads column 39.
Block BlockAt(const Picture& p, int mbx, int mby) {
  Block b;
  auto clampi = [](int v, int hi) { return std::min(std::max(v, 0), hi - 1); };
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 32; c++)
      b.y[r][c] = p.y[clampi(mby * 4 + r, p.height) * p.width + clampi(mbx * 32 + c, p.width)];
  int cw = p.width / 2, ch = p.height / 2;
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 16; c++) {
      int idx = clampi(mby * 2 + r, ch) * cw + clampi(mbx * 16 + c, cw);
      b.u[r][c] = p.u[idx];
      b.v[r][c] = p.v[idx];
    }
  return b;
}

namespace {

// Table slot of a block. The width is rounded up to even so that column pairs are complete: for
// mbx = 3, mby = 18, mbw = 5 it is 96 + 32 + 4 + 1 = 133.
int64_t Index(int mbx, int mby, int mbw) {
  int mbw2 = (mbw + 1) & ~1;
  // Bands of 16 block rows; a band is a run of column pairs of 32 entries.
  return int64_t(mby / 16) * 16 * mbw2 + (mbx / 2) * 32 + (mby % 16) * 2 + mbx % 2;
}

// Returns the finished bytes of one block and reports through *raw which form was used. A plan
// that can't be coded becomes an exception, so the callers need no error path.
std::vector<uint8_t> EncodeBlock(const Picture& p, const FramePlan& plan, int mbx, int mby, bool* raw) {
  BitWriter w;
  Block b = BlockAt(p, mbx, mby);
  *raw = plan.Raw(mbx, mby);
  if (*raw) {
    EncodeRaw(w, b, plan.depth == 8);
  } else {
    CodedOptions o;
    o.depth = plan.depth;
    o.il = plan.il;
    plan.Options(mbx, mby, &o);
    std::string why;
    if (!EncodeCoded(w, b, o, &why)) throw std::runtime_error(why);
  }
  return w.bytes();
}

}  // namespace

// Mixes content so that different coding modes get exercised: luma alternates between ramp and
// random in 32-wide columns, u is random and v is a ramp. The same seed gives the same picture.
Picture Noise(int w, int h, int depth, uint32_t seed) {
  Picture p(w, h);
  std::mt19937 rng(seed);
  int max = (1 << depth) - 1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      p.y[y * w + x] = static_cast<uint16_t>((x / 32) % 2 ? rng() % (max + 1) : (x * 5 + y) % (max + 1));
  for (auto& s : p.u) s = static_cast<uint16_t>(rng() % (max + 1));
  for (size_t i = 0; i < p.v.size(); i++) p.v[i] = static_cast<uint16_t>((i * 3) % (max + 1));
  return p;
}

PagedFrame BuildPaged(const Picture& p, const FramePlan& plan) {
  PagedFrame f;
  f.mbw = (p.width + 31) / 32;
  f.mbh = (p.height + 3) / 4;
  size_t off = TLQX_PAGE_SIZE;  // forces a first page
  for (int mby = 0; mby < f.mbh; mby++)
    for (int mbx = 0; mbx < f.mbw; mbx++) {
      bool raw;
      std::vector<uint8_t> data = EncodeBlock(p, plan, mbx, mby, &raw);
      off = (off + 31) / 32 * 32;
      // A block never straddles two pages. Offset 4064 is slot 127, the last one that fits the 7
      // bits below the page number.
      if (off > 4064 || off + data.size() > TLQX_PAGE_SIZE) {
        f.pages.resize(f.pages.size() + TLQX_PAGE_SIZE, 0);
        off = 0;
      }
      size_t page = f.page_count() - 1;
      std::memcpy(f.pages.data() + page * TLQX_PAGE_SIZE + off, data.data(), data.size());
      uint32_t pfn = PagedFrame::kFirstPfn + static_cast<uint32_t>(page);
      // Bit 0 marks a coded block, bits 3..9 hold the 32-byte slot and the page number starts at
      // bit 10. A coded block at offset 96 has low bits 3 << 3 | 1 = 25.
      f.table.at(Index(mbx, mby, f.mbw)) =
          (pfn << 10) | static_cast<uint32_t>(off / 32) << 3 | (raw ? 0u : 1u);
      off += data.size();
    }
  return f;
}

// Fills the 64-byte header, whose first byte is its own length. Multi-byte numbers are
// little-endian, so width 1920 is stored as 0x80, 0x07. framesize counts the body alone, as
// BuildStream passes it.
std::vector<uint8_t> StreamHeader(uint32_t framesize, int width, int height, int depth,
                                  const Interleave& il) {
  std::vector<uint8_t> h(64, 0);
  int mbw = (width + 31) / 32, mbh = (height + 3) / 4;
  h[0] = 64;
  std::memcpy(&h[1], "QVV2", 4);
  for (int i = 0; i < 4; i++) h[5 + i] = static_cast<uint8_t>(framesize >> (8 * i));
  h[9] = 32;
  h[10] = 4;
  h[11] = 3;
  h[12] = 1;
  auto put16 = [&](int at, int v) {
    h[at] = v & 0xFF;
    h[at + 1] = (v >> 8) & 0xFF;
  };
  put16(13, mbw);
  put16(15, mbh);
  put16(17, width);
  put16(19, height);
  h[22] = h[23] = h[24] = static_cast<uint8_t>(depth);
  h[30] = il.yflag;
  h[31] = il.cflag;
  h[32] = static_cast<uint8_t>(il.y_yride);
  h[33] = static_cast<uint8_t>(il.c_yride);
  h[34] = static_cast<uint8_t>(il.y_xride);
  h[35] = static_cast<uint8_t>(il.c_xride);
  return h;
}

StreamFrame BuildStream(const Picture& p, const FramePlan& plan) {
  StreamFrame f;
  int mbw = (p.width + 31) / 32, mbh = (p.height + 3) / 4;
  std::vector<uint8_t> body;
  for (int mby = 0; mby < mbh; mby++)
    for (int mbx = 0; mbx < mbw; mbx++) {
      bool raw;
      std::vector<uint8_t> data = EncodeBlock(p, plan, mbx, mby, &raw);
      body.resize((body.size() + 31) / 32 * 32, 0);
      if (body.size() > 4064) throw std::runtime_error("stream frame too large");
      // Same entry layout as in BuildPaged but without a page number, as offsets count from the
      // start of the body.
      f.table.at(Index(mbx, mby, mbw)) = static_cast<uint32_t>(body.size() / 32) << 3 | (raw ? 0u : 1u);
      body.insert(body.end(), data.begin(), data.end());
    }
  f.stream = StreamHeader(static_cast<uint32_t>(body.size()), p.width, p.height, plan.depth, plan.il);
  f.stream.insert(f.stream.end(), body.begin(), body.end());
  return f;
}

namespace {

long MapPages(void* ctx, uint64_t* uaddr, const uint64_t* pfn, uint32_t count, uint32_t keep) {
  auto* fp = static_cast<FakePager*>(ctx);
  fp->calls.push_back("map " + std::to_string(count) + " " + std::to_string(keep));
  fp->map_count++;
  // A negative result is returned before any address is written, so uaddr keeps what the caller
  // had in it.
  if (fp->map_result < 0) return fp->map_result;
  for (uint32_t k = 0; k < count; k++) {
    uint64_t page = pfn[k] - PagedFrame::kFirstPfn;
    // Page numbers below kFirstPfn wrap around in the unsigned subtraction, hence the separate
    // test. Addresses point straight into frame->pages, which must not be resized while they are
    // in use.
    if (static_cast<int>(k) == fp->unmapped_block || pfn[k] < PagedFrame::kFirstPfn ||
        page >= fp->frame->page_count())
      uaddr[k] = 0;
    else
      uaddr[k] = reinterpret_cast<uintptr_t>(fp->frame->pages.data() + page * TLQX_PAGE_SIZE);
  }
  // Cleared only after the addresses are filled in, so the entry changes during the call and the
  // caller finds it altered on return.
  if (fp->corrupt_entry) *fp->corrupt_entry = 0;
  return fp->map_result;
}

void ReleasePages(void* ctx, const uint64_t*, uint32_t count, int n) {
  auto* fp = static_cast<FakePager*>(ctx);
  fp->calls.push_back("release " + std::to_string(count) + " " + std::to_string(n));
  fp->release_count++;
}

void UnmapPages(void* ctx, uintptr_t addr, long handle) {
  auto* fp = static_cast<FakePager*>(ctx);
  fp->calls.push_back("unmap " + std::to_string(handle));
  fp->unmap_addr = addr;
  fp->unmap_handle = handle;
}

}  // namespace

// The callbacks cast ctx to FakePager, so this object must be passed as their context.
tlqx_page_ops FakePager::ops() {
  tlqx_page_ops o{};
  o.map_pages = MapPages;
  o.release_pages = ReleasePages;
  o.unmap_pages = UnmapPages;
  return o;
}

std::vector<uint8_t> ExpectedNv(const Picture& p, int depth, bool nv21, bool sixteen) {
  // Sixteen-bit output puts the 10-bit sample in the upper bits (1023 becomes 65472); 8-bit output
  // drops the two lowest bits at depth 10 (514 becomes 128).
  auto conv = [&](uint16_t v) -> uint32_t {
    if (sixteen) return static_cast<uint16_t>((v & 1023) << 6);
    return depth == 10 ? (v >> 2) & 0xFF : v & 0xFF;
  };
  int e = sixteen ? 2 : 1;
  std::vector<uint8_t> out(static_cast<size_t>(p.width) * p.height * 3 / 2 * e, 0);
  auto put = [&](size_t sample, uint32_t v) {
    if (sixteen) {
      uint16_t w = static_cast<uint16_t>(v);
      std::memcpy(&out[sample * 2], &w, 2);
    } else {
      out[sample] = static_cast<uint8_t>(v);
    }
  };
  for (int i = 0; i < p.width * p.height; i++) put(i, conv(p.y[i]));
  size_t base = static_cast<size_t>(p.width) * p.height;
  for (int r = 0; r < p.height / 2; r++)
    for (int i = 0; i < p.width / 2; i++) {
      uint16_t u = p.u[r * (p.width / 2) + i], v = p.v[r * (p.width / 2) + i];
      // The v-first order applies to 8-bit output only; with sixteen set, nv21 has no effect.
      bool vfirst = nv21 && !sixteen;
      put(base + r * p.width + 2 * i, conv(vfirst ? v : u));
      put(base + r * p.width + 2 * i + 1, conv(vfirst ? u : v));
    }
  return out;
}

}  // namespace pexo_test
