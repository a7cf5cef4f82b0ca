// The shell's native HTTP transport, shaped like the browser's fetch.
export function fetch(_input: string | URL, _init?: RequestInit): Promise<Response> {
  return Promise.reject(new TypeError('desktop shell unavailable: fetch'));
}
