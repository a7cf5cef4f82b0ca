// The theme dialog: appearance, colour and corner radius, each applied as soon as chosen.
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
import { TreeSelect } from '@/components/ui/tree-select';
import { themeOptions, themeStore, useThemeSettings, type ThemeSettings } from './theme-store';

const rows: ReadonlyArray<{ field: keyof ThemeSettings; label: string; description: string }> = [
  { field: 'appearance', label: '明暗模式', description: '可固定明亮、暗色，或自动跟随系统。' },
  { field: 'color', label: '主题色', description: '用于主要按钮、焦点和强调状态。' },
  { field: 'radius', label: '圆角大小', description: '统一控制按钮、输入框、卡片和弹层。' },
];

export interface ThemeSettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function ThemeSettingsDialog({ open, onOpenChange }: ThemeSettingsDialogProps) {
  const settings = useThemeSettings();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>主题配置</DialogTitle>
          <DialogDescription>配置会立即应用到登录页和管理主窗口，并保存在当前设备。</DialogDescription>
        </DialogHeader>
        <DialogBody>
          <div className="flex flex-col gap-4">
            {rows.map(({ field, label, description }) => (
              <div key={field} className="flex items-center justify-between gap-6" data-theme-field={field}>
                <div className="min-w-0">
                  <p id={`theme-${field}-label`} className="text-sm font-semibold">
                    {label}
                  </p>
                  <p className="text-xs text-muted-foreground">{description}</p>
                </div>
                <TreeSelect
                  className="w-40 shrink-0"
                  selectionMode="single"
                  aria-labelledby={`theme-${field}-label`}
                  options={themeOptions[field].map((option) => ({
                    value: option.value,
                    label: option.label,
                  }))}
                  value={settings[field]}
                  onValueChange={(value: string | null) => {
                    if (value) themeStore.update({ [field]: value } as Partial<ThemeSettings>);
                  }}
                />
              </div>
            ))}
          </div>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" onPress={() => themeStore.reset()}>
            恢复默认
          </Button>
          <Button onPress={() => onOpenChange(false)}>完成</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
