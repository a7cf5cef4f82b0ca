// The one-time temporary password of an owner or a provider: it cannot be dismissed, and the
// password lives only in the caller's state, dropped when the operator confirms delivery.
import type { ReactNode } from 'react';
import { KeyRound } from 'lucide-react';
import { Button } from '@/components/ui/button';
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';

export interface OneTimePassword {
  username: string;
  temporaryPassword: string;
}

export function OneTimePasswordDialog({
  reply,
  description,
  copy,
  children,
  onDone,
}: {
  reply: OneTimePassword | null;
  description: ReactNode;
  /** The copy control beside the password. */
  copy: (password: string) => ReactNode;
  /** Lines under the password. */
  children?: ReactNode;
  onDone: () => void;
}) {
  return (
    <Dialog open={reply !== null}>
      <DialogContent aria-label="一次性临时密码" dismissable={false} showCloseButton={false}>
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <KeyRound className="size-4" aria-hidden />
            一次性临时密码
          </DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        {reply && (
          <DialogBody className="flex flex-col gap-3">
            <p className="text-sm">登录账号：{reply.username}</p>
            <div className="flex items-center justify-between rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2">
              <div>
                <div className="text-xs text-muted-foreground">临时密码</div>
                <code className="font-mono text-base select-all" data-temporary-password>
                  {reply.temporaryPassword}
                </code>
              </div>
              {copy(reply.temporaryPassword)}
            </div>
            {children}
          </DialogBody>
        )}
        <DialogFooter>
          <Button onPress={onDone}>我已安全记录并交付</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
