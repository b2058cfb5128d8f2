#pragma once
// What can end the worker before it serves, or one message's handling, named for what failed.
#include "errors.h"

namespace bot {

// The configuration file cannot be read or lacks what the bot needs.
class ConfigError : public tovalo::AppError {
  public:
    using AppError::AppError;
};

// Another worker holds the configuration, or its lock cannot be made.
class WorkerLockError : public tovalo::AppError {
  public:
    using AppError::AppError;
};

// A message event whose content is not the JSON the platform sends.
class MessageContentError : public tovalo::AppError {
  public:
    using AppError::AppError;
};

// The engine cannot be had or started: the message ends without more replies.
class EngineUnavailableError : public tovalo::AppError {
  public:
    using AppError::AppError;
};

// A downloaded file is gone before its reply could read it.
class MissingFileError : public tovalo::AppError {
  public:
    using AppError::AppError;
};

}  // namespace bot
