// What the API client needs from the session store; the session store installs its own port.

export interface SessionPortSession {
  token: string;
  user: unknown;
}

export interface AdminSessionPort {
  /** The current access token, or null when signed out. */
  getAccessToken(): string | null;
  /** Puts a refreshed token into the current session; does nothing when there is none. */
  replaceAccessToken(token: string): void;
  setSession(session: SessionPortSession): void;
  /** Ends the session; `expired` marks the end as a session that the server stopped accepting. */
  clearSession(expired: boolean): void;
  /** Reads the signed-in user again; absent = the client's own GET of the current user. */
  refreshCurrentUser?(): Promise<unknown>;
}

/** Keeps the session in memory only, so the client works before a store is installed. */
export function createMemorySessionPort(): AdminSessionPort {
  let session: SessionPortSession | null = null;
  return {
    getAccessToken: () => session?.token ?? null,
    replaceAccessToken: (token) => {
      if (session) session = { ...session, token };
    },
    setSession: (next) => {
      session = { ...next };
    },
    clearSession: () => {
      session = null;
    },
  };
}

let installed: AdminSessionPort = createMemorySessionPort();

export function getSessionPort(): AdminSessionPort {
  return installed;
}

/** Installs the store's port; returns a function that puts the previous one back. */
export function installSessionPort(port: AdminSessionPort): () => void {
  const previous = installed;
  installed = port;
  return () => {
    if (installed === port) installed = previous;
  };
}
