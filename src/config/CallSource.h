#pragma once

// Which calls are recorded: the chat client's (through its desktop API), other applications'
// (through the sound server), or both. The values are the integers the settings store keeps.
enum class CallSource { ClientOnly = 0, ApplicationsOnly = 1, Both = 2 };
