// The shell's two confirmations: how to close the admin window, and signing out.
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';

export interface CloseWindowDialogProps {
  open: boolean;
  minimize: boolean;
  onMinimizeChange: (minimize: boolean) => void;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
}

export function CloseWindowDialog({
  open,
  minimize,
  onMinimizeChange,
  onOpenChange,
  onConfirm,
}: CloseWindowDialogProps) {
  return (
    <AlertDialog open={open} onOpenChange={onOpenChange}>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>关闭主窗口？</AlertDialogTitle>
          <AlertDialogDescription>
            请选择关闭主窗口时的处理方式。本次选择会保存为下次默认选项。
          </AlertDialogDescription>
        </AlertDialogHeader>
        <Checkbox isSelected={minimize} onChange={onMinimizeChange}>
          <span className="grid gap-0.5">
            <span className="text-sm font-medium">关闭时最小化到后台</span>
            <span className="text-xs text-muted-foreground">不退出应用，可从系统任务栏或程序坞恢复</span>
          </span>
        </Checkbox>
        <AlertDialogFooter>
          <AlertDialogCancel>取消</AlertDialogCancel>
          <AlertDialogAction variant={minimize ? 'default' : 'destructive'} onPress={onConfirm}>
            {minimize ? '最小化到后台' : '退出应用'}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

export interface SignOutDialogProps {
  open: boolean;
  running: boolean;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
}

export function SignOutDialog({ open, running, onOpenChange, onConfirm }: SignOutDialogProps) {
  return (
    <AlertDialog open={open} onOpenChange={(next: boolean) => (running ? undefined : onOpenChange(next))}>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>确认退出登录？</AlertDialogTitle>
          <AlertDialogDescription>退出后将返回登录窗口，需要重新验证账号和密码。</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel isDisabled={running}>取消</AlertDialogCancel>
          {/* Stays open while running; the shell closes it once the window has switched. */}
          <Button variant="destructive" isDisabled={running} onPress={onConfirm}>
            {running ? '正在退出…' : '退出登录'}
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
