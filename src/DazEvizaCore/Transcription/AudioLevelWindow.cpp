/*
 * Accumulates counts, peaks and squared levels over the chunks of a window, then formats them as
 * strings once enough time has passed. The fields are the whole state, so assigning a fresh value
 * starts the next window.
 */
#include "DazEvizaCore/Transcription/AudioLevelWindow.h"

#include <algorithm>
#include <cmath>

namespace dz {

namespace {

QString decibels(double value) {
    // The floor keeps silence from reaching the logarithm of 0: 1e-6 gives -120.0.
    return QString::asprintf("%.1f", 20.0 * std::log10(std::max(AudioLevelWindow::dbfsFloor, value)));
}

} // namespace

std::optional<QMap<QString, QString>> AudioLevelWindow::add(const CapturedAudioChunk &chunk, bool containsVoice,
                                                            Duration now) {
    if (!startedAt) {
        startedAt = now;
    }
    ++chunkCount;
    voiceChunkCount += containsVoice ? 1 : 0;
    clippedChunkCount += chunk.peak >= clippedPeak ? 1 : 0;
    peak = std::max(peak, chunk.peak);
    maximumLevel = std::max(maximumLevel, chunk.level);
    sumOfSquares += double(chunk.level) * double(chunk.level);
    const Duration elapsed = now - *startedAt;
    // Tested after the chunk is counted, so the closing chunk is included and chunkCount is at
    // least 1 in the division below.
    if (elapsed < length) {
        return std::nullopt;
    }
    // Each chunk weighs the same whatever its length: levels 0.3 and 0.4 give sqrt((0.09 + 0.16) /
    // 2), about 0.354.
    const double rms = std::sqrt(sumOfSquares / double(chunkCount));
    QMap<QString, QString> statistics{
        {QStringLiteral("windowMs"),
         QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())},
        {QStringLiteral("chunkCount"), QString::number(chunkCount)},
        {QStringLiteral("voiceChunkCount"), QString::number(voiceChunkCount)},
        {QStringLiteral("clippedChunkCount"), QString::number(clippedChunkCount)},
        {QStringLiteral("peak"), QString::asprintf("%.4f", double(peak))},
        {QStringLiteral("peakDBFS"), decibels(double(peak))},
        {QStringLiteral("rms"), QString::asprintf("%.4f", rms)},
        {QStringLiteral("rmsDBFS"), decibels(rms)},
        {QStringLiteral("maximumChunkRMS"), QString::asprintf("%.4f", double(maximumLevel))},
    };
    *this = AudioLevelWindow();
    return statistics;
}

} // namespace dz
