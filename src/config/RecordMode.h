#pragma once

// When a call's recording starts: with the call, or when the user asks for it.
enum class RecordMode { Automatic, Manual };
