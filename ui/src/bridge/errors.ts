// Failure values of commands: the core's AppError object, or the shell's own
// plain texts ("Command x not found", "... not allowed by ACL", "invalid args ...").

export interface AppError {
  code: string
  message: string
  retryAfter?: number
}

export function isAppError(value: unknown): value is AppError {
  return typeof value === 'object' && value !== null && 'code' in value && 'message' in value
}

// The text shown to the user for a failed command.
export function errorMessage(value: unknown): string {
  return isAppError(value) ? String(value.message) : String(value)
}

// The text of any thrown value as written into log lines.
export function describeError(value: unknown): string {
  if (value instanceof Error) return value.message
  if (typeof value === 'string') return value
  try {
    const text = JSON.stringify(value)
    return text === undefined ? String(value) : text
  } catch {
    return String(value)
  }
}
