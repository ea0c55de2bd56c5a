#pragma once

// The kind of file a save leaves: WAV, or MP3, Opus (in Ogg) or FLAC encoded from it.
enum class AudioFormat { Wav, Mp3, Opus, Flac };
