// How the shell names the signed-in administrator.
export interface NamedUser {
  firstname?: string | null;
  lastname?: string | null;
  username?: string | null;
}

export function adminDisplayName(user: NamedUser | null | undefined): string {
  const parts = [user?.firstname, user?.lastname].map((part) => part?.trim() ?? '').filter(Boolean);
  if (parts.length > 0) return parts.join(' ');
  const username = user?.username?.trim();
  return username ? username : '管理员';
}
