// Application metadata from the compiled-in context.
export function getVersion(): Promise<string> {
  return Promise.reject(new Error('desktop shell unavailable: getVersion'));
}
