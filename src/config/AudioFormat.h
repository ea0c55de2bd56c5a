#pragma once

// The kind of file a save leaves: WAV, or MP3 encoded from it.
enum class AudioFormat { Wav, Mp3 };
