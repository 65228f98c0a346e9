// Four-channel resize: the nearest-neighbour kernels.
// Part of the general worker: included by Resize4Worker.inl inside its
// unnamed namespace, after its shared helpers, once per code variant (see
// the macros and precision notes at the top of Resize4Worker.inl).

// ---------------------------------------------------------------- nearest

#if QM_R4_VARIANT >= 2
// Samples 0 to 2 of four-sample pixels, four pixels per step, the fourth byte
// of each destination pixel kept. Both return how many pixels they did.
inline __m128i KeepFourth(__m128i fresh, const uint8_t* d)
{
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    return _mm_or_si128(_mm_and_si128(fresh, rgb), _mm_andnot_si128(rgb, old));
}

// Whether the column index table steps by exactly `pixels` pixels of four samples.
inline bool ColumnsStepBy(const int32_t* ci, int width, int pixels)
{
    for (int x = 1; x < width; ++x) {
        if (ci[x] - ci[x - 1] != 4 * pixels) return false;
    }
    return true;
}

// columnStep: 1 or 2 when the column index table steps by that many pixels
// (whole vectors are then loaded, never past the last pixel the table names),
// else 0 (one load per pixel).
int GatherRowU8C3(const uint8_t* __restrict s, const int32_t* __restrict ci, uint8_t* __restrict d, int width,
                  int columnStep)
{
    int x = 0;
    if (columnStep != 0) {
        const uint8_t* first = s + ci[0];
        const uint8_t* end = s + ci[width - 1] + 4;
        if (columnStep == 1) {
            for (; x + 4 <= width; x += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 4 * x));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), KeepFourth(v, d + 4 * x));
            }
        } else {
            for (; x + 4 <= width && first + 8 * x + 32 <= end; x += 4) {
                const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(first + 8 * x));
                const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(first + 8 * x + 16));
                const __m128i v = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), KeepFourth(v, d + 4 * x));
            }
        }
    }
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_setr_epi32(static_cast<int>(Load32(s + ci[x])), static_cast<int>(Load32(s + ci[x + 1])),
                                         static_cast<int>(Load32(s + ci[x + 2])),
                                         static_cast<int>(Load32(s + ci[x + 3])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), KeepFourth(v, d + 4 * x));
    }
    return x;
}

int RepeatRowU8C3(const uint8_t* __restrict previous, uint8_t* __restrict d, int width)
{
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), KeepFourth(v, d + 4 * x));
    }
    return x;
}
#endif

// Copy: samples copied per pixel (3 of `channels`, 1, or 4 consecutive).
template <typename T, int Copy>
int ResizeNearestKernel(const Resize4Job& j)
{
    const T* source = static_cast<const T*>(j.source);
    T* row = static_cast<T*>(j.destination);
    const int advance = Copy == 3 ? j.channels : Copy;
    [[maybe_unused]] int columnStep = 0;
    for (int y = 0; y < j.height; ++y) {
        const T* s = source + j.rowIndex[y];
        T* d = row;
        if (Copy == 3 && sizeof(T) == 1 && j.channels == 4) {
            // The fourth byte of both pixels lies inside them: copy the three
            // samples as one 32-bit word that keeps the destination's fourth byte.
            int x = 0;
#if QM_R4_VARIANT >= 2
            if (y == 0) {
                columnStep = ColumnsStepBy(j.columnIndex, j.width, 1) ? 1 : (ColumnsStepBy(j.columnIndex, j.width, 2) ? 2 : 0);
            }
            if (y > 0 && j.rowIndex[y] == j.rowIndex[y - 1]) {
                // The same source row as the previous destination row: take its three samples from there.
                x = RepeatRowU8C3(reinterpret_cast<const uint8_t*>(row - j.destinationStep),
                                  reinterpret_cast<uint8_t*>(d), j.width);
            } else {
                x = GatherRowU8C3(reinterpret_cast<const uint8_t*>(s), j.columnIndex,
                                  reinterpret_cast<uint8_t*>(d), j.width, columnStep);
            }
            d += 4 * x;
#endif
            for (; x < j.width; ++x, d += advance) {
                const uint32_t v = Load32(s + j.columnIndex[x]);
                Store32(d, (v & 0x00FFFFFFu) | (Load32(d) & 0xFF000000u));
            }
        } else {
            for (int x = 0; x < j.width; ++x, d += advance) {
                const T* p = s + j.columnIndex[x];
                if (Copy == 1) {
                    d[0] = p[0];
                } else if (Copy == 3) {
                    std::memcpy(d, p, 3 * sizeof(T));
                } else {
                    std::memcpy(d, p, 4 * sizeof(T));
                }
            }
        }
        row += j.destinationStep;
    }
    return kImgOk;
}
