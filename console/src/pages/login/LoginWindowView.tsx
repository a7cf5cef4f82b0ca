// The sign-in window's surface: the hero that is also the title bar, the six forms, the
// overlay while a session is being handed over, and the exit confirmation.
import {
  createContext,
  lazy,
  Suspense,
  useContext,
  useEffect,
  useMemo,
  useState,
  type ComponentProps,
  type FormEvent,
  type PointerEvent,
  type ReactNode,
} from 'react';
import { ChevronDown, Eye, EyeOff, LoaderCircle, Minus, X } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { DropdownMenu } from '@/components/ui/dropdown-menu';
import { Input } from '@/components/ui/input';
import { AppUpdateControl } from '@/desktop/AppUpdateControl';
import { shellUpdatePlatform } from '@/desktop/update-platform';
import { formatInvitationExpiry } from './login-route';
import type { LoginServices } from './login-services';
import type { RememberedAccount } from './remembered-accounts';
import { useLoginWindow, type LoginWindowModel } from './use-login-window';
import { markStartup } from '@/app/startup-trace';
import { heroLayers } from './hero-layers';
import { bubbles } from './login-bubbles';
import './login-window.css';

const ExitConfirmDialog = lazy(() => import('./ExitConfirmDialog'));

const notDraggable =
  'input, button, textarea, select, a, label, [role="combobox"], [contenteditable]:not([contenteditable="false"])';

function Hero({
  services,
  compact,
  onClose,
}: {
  services: LoginServices;
  compact: boolean;
  onClose: () => void;
}) {
  const startDragging = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest(notDraggable)) return;
    void services.startDragging().catch(() => undefined);
  };
  return (
    <div className="login-hero" data-compact={compact} onPointerDown={startDragging} data-slot="login-hero">
      <div className="login-hero-scene" aria-hidden="true">
        {heroLayers.map((layer) => (
          <img
            key={layer.name}
            className={`login-hero-layer login-hero-${layer.name}`}
            src={layer.src}
            alt=""
            // Decoded off the page's thread: the form's first frame does not wait for the picture.
            decoding="async"
            draggable={false}
          />
        ))}
      </div>
      <div className="login-hero-controls">
        <button
          type="button"
          aria-label="最小化登录窗口"
          title="最小化"
          onClick={() => void services.minimizeWindow().catch(() => undefined)}
        >
          <Minus aria-hidden="true" />
        </button>
        <button type="button" aria-label="关闭登录窗口" title="关闭" onClick={onClose}>
          <X aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}

function Bubbles() {
  return (
    <div className="login-bubbles" aria-hidden="true">
      {bubbles.map((bubble, index) => (
        <span
          key={index}
          className="login-bubble"
          data-path={bubble.path}
          style={{
            width: `${bubble.sizePx}px`,
            height: `${bubble.sizePx}px`,
            left: `${bubble.leftPercent}%`,
            animationDuration: `${bubble.durationS}s`,
            animationDelay: `${bubble.delayS}s`,
            animationTimingFunction: `steps(${bubble.stepsPerHalf})`,
            ['--bubble-rest' as string]: `${bubble.restPercent}%`,
          }}
        />
      ))}
    </div>
  );
}

interface SecretInputProps {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  shown: boolean;
  onToggle?: () => void;
  toggleLabels?: [string, string];
  disabled: boolean;
  autoComplete: string;
}

function SecretInput({
  label,
  placeholder,
  value,
  onChange,
  shown,
  onToggle,
  toggleLabels,
  disabled,
  autoComplete,
}: SecretInputProps) {
  return (
    <div className="login-field login-field-with-action">
      <Input
        aria-label={label}
        placeholder={placeholder}
        type={shown ? 'text' : 'password'}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        disabled={disabled}
        autoComplete={autoComplete}
        spellCheck={false}
      />
      {onToggle && toggleLabels && (
        <button
          type="button"
          className="login-field-action"
          aria-label={shown ? toggleLabels[1] : toggleLabels[0]}
          onClick={onToggle}
          disabled={disabled}
        >
          {shown ? <EyeOff aria-hidden="true" /> : <Eye aria-hidden="true" />}
        </button>
      )}
    </div>
  );
}

function FormHeading({ title, line }: { title: string; line?: ReactNode }) {
  return (
    <header className="login-heading">
      <h1>{title}</h1>
      {line && <p>{line}</p>}
    </header>
  );
}

function SavedAccountsMenu({
  accounts,
  onChoose,
  disabled,
}: {
  accounts: RememberedAccount[];
  onChoose: (entry: RememberedAccount) => void;
  disabled: boolean;
}) {
  return (
    <div className="login-saved-accounts">
      <DropdownMenu
        aria-label="已保存的账号"
        placement="bottom-end"
        maxHeight={220}
        className="login-saved-accounts-menu"
        items={accounts.map((entry) => ({
          id: entry.account,
          label: entry.account,
          textValue: entry.account,
        }))}
        renderItem={(item) => (
          <>
            <span className="login-saved-account-name">{item.label}</span>
            {accounts.find((entry) => entry.account === item.id)?.expired && (
              <span className="login-saved-account-expired">已过期</span>
            )}
          </>
        )}
        onAction={(id) => {
          const entry = accounts.find((candidate) => candidate.account === id);
          if (entry) onChoose(entry);
        }}
        trigger={({ controls, expanded, onKeyDown, ref, toggle }) => (
          <button
            type="button"
            ref={ref}
            className="login-field-action"
            aria-label="选择已保存的账号"
            aria-haspopup="menu"
            aria-controls={controls}
            aria-expanded={expanded}
            disabled={disabled}
            onClick={toggle}
            onKeyDown={onKeyDown}
          >
            <ChevronDown aria-hidden="true" />
          </button>
        )}
      />
    </div>
  );
}

// The forms check their own required fields (noValidate: no engine bubble in English): an empty
// one gets the kit's field error and the focus, and the form is not submitted.
const MissingField = createContext<string | null>(null);

function LoginForm({
  label,
  action,
  children,
}: {
  label: string;
  action: () => Promise<void>;
  children: ReactNode;
}) {
  const [missing, setMissing] = useState<string | null>(null);
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const empty = [...event.currentTarget.elements].find(
      (element): element is HTMLInputElement =>
        element instanceof HTMLInputElement && element.required && element.value.trim() === '',
    );
    if (empty) {
      setMissing(empty.getAttribute('aria-label'));
      empty.focus();
      return;
    }
    setMissing(null);
    void action();
  };
  return (
    <form className="login-form" onSubmit={submit} aria-label={label} noValidate>
      <MissingField.Provider value={missing}>{children}</MissingField.Provider>
    </form>
  );
}

/** A required input: marked invalid while it is the empty field that stopped a submit. */
function RequiredInput(props: ComponentProps<typeof Input> & { 'aria-label': string; value: string }) {
  const missing = useContext(MissingField);
  const invalid = missing === props['aria-label'] && props.value.trim() === '';
  return <Input {...props} required aria-invalid={invalid || undefined} />;
}

function SubmitButton({
  busy,
  disabled = false,
  busyLabel,
  label,
}: {
  busy: boolean;
  disabled?: boolean;
  busyLabel: string;
  label: string;
}) {
  return (
    <Button type="submit" className="login-submit" isDisabled={busy || disabled}>
      {busy ? busyLabel : label}
    </Button>
  );
}

function SignInForm({ model }: { model: LoginWindowModel }) {
  const { fields, busy, showSecrets, actions } = model;
  return (
    <LoginForm label="登录" action={actions.signIn}>
      <FormHeading title="欢迎回来" line="登录后继续使用 岚岳电竞" />
      <div className="login-field login-field-with-action">
        <RequiredInput
          aria-label="账号"
          placeholder="账号"
          value={fields.account}
          onChange={(event) => model.setAccount(event.target.value)}
          autoComplete="username"
          disabled={busy}
          spellCheck={false}
        />
        {model.rememberedAccounts.length > 1 && (
          <SavedAccountsMenu
            accounts={model.rememberedAccounts}
            onChoose={(entry) => void actions.chooseSavedAccount(entry)}
            disabled={busy}
          />
        )}
      </div>
      <SecretInput
        label="登录密码"
        placeholder="请输入密码"
        value={fields.password}
        onChange={model.setPassword}
        shown={showSecrets}
        onToggle={() => model.setShowSecrets(!showSecrets)}
        toggleLabels={['显示密码', '隐藏密码']}
        disabled={busy}
        autoComplete="current-password"
      />
      <div className="login-row">
        <Checkbox isSelected={model.remember} onChange={model.setRemember} isDisabled={busy}>
          记住密码
        </Checkbox>
        <Button
          type="button"
          variant="link"
          size="sm"
          className="login-link"
          onPress={actions.openForgotPassword}
          isDisabled={busy}
        >
          忘记密码？
        </Button>
      </div>
      <SubmitButton busy={busy} busyLabel="正在安全验证…" label="登录" />
      <footer className="login-footer">
        <span>已收到管理员邀请？</span>
        <Button
          type="button"
          variant="link"
          size="sm"
          className="login-link"
          onPress={actions.openInvitation}
          isDisabled={busy}
        >
          邀请注册
        </Button>
        <Button
          type="button"
          variant="link"
          size="sm"
          className="login-link"
          onPress={actions.openFirstAdmin}
          isDisabled={busy}
        >
          初始化管理员
        </Button>
      </footer>
    </LoginForm>
  );
}

function BackToSignIn({ model, prefix }: { model: LoginWindowModel; prefix?: string }) {
  return (
    <footer className="login-footer">
      {prefix && <span>{prefix}</span>}
      <Button
        type="button"
        variant="link"
        size="sm"
        className="login-link"
        onPress={model.actions.backToSignIn}
      >
        返回登录
      </Button>
    </footer>
  );
}

function ForgotPasswordForm({ model }: { model: LoginWindowModel }) {
  const { fields, busy, resetMailSent, actions } = model;
  return (
    <LoginForm label="找回密码" action={actions.requestReset}>
      <FormHeading title="找回密码" line="输入管理员邮箱以申请一次性重置链接" />
      <div className="login-field">
        <RequiredInput
          aria-label="管理员邮箱"
          placeholder="管理员邮箱"
          type="email"
          value={fields.account}
          onChange={(event) => model.setAccount(event.target.value)}
          readOnly={resetMailSent}
          disabled={busy}
          autoComplete="email"
        />
      </div>
      <p className="login-hint">为避免泄露账号是否存在，提交结果始终使用相同提示。</p>
      {!resetMailSent && (
        <SubmitButton
          busy={busy}
          disabled={fields.account.trim() === ''}
          busyLabel="正在提交…"
          label="发送重置邮件"
        />
      )}
      <BackToSignIn model={model} />
    </LoginForm>
  );
}

function PasswordPair({
  model,
  first,
  second,
  firstPlaceholder,
  secondPlaceholder,
  toggle,
}: {
  model: LoginWindowModel;
  first: string;
  second: string;
  firstPlaceholder: string;
  secondPlaceholder: string;
  toggle?: [string, string];
}) {
  const { fields, busy, showSecrets } = model;
  return (
    <>
      <SecretInput
        label={first}
        placeholder={firstPlaceholder}
        value={fields.newPassword}
        onChange={model.setNewPassword}
        shown={showSecrets}
        onToggle={toggle ? () => model.setShowSecrets(!showSecrets) : undefined}
        toggleLabels={toggle}
        disabled={busy}
        autoComplete="new-password"
      />
      <SecretInput
        label={second}
        placeholder={secondPlaceholder}
        value={fields.confirmPassword}
        onChange={model.setConfirmPassword}
        shown={showSecrets}
        disabled={busy}
        autoComplete="new-password"
      />
    </>
  );
}

function ResetPasswordForm({ model }: { model: LoginWindowModel }) {
  const { fields, busy, showSecrets, actions } = model;
  return (
    <LoginForm label="重置密码" action={actions.resetPassword}>
      <FormHeading title="重置密码" line="重置令牌仅可使用一次" />
      <SecretInput
        label="密码重置令牌"
        placeholder="密码重置令牌"
        value={fields.resetToken}
        onChange={model.setResetToken}
        shown={showSecrets}
        onToggle={() => model.setShowSecrets(!showSecrets)}
        toggleLabels={['显示密码', '隐藏密码']}
        disabled={busy}
        autoComplete="off"
      />
      <PasswordPair
        model={model}
        first="新密码"
        firstPlaceholder="设置新密码"
        second="确认新密码"
        secondPlaceholder="再次输入新密码"
      />
      <SubmitButton busy={busy} busyLabel="正在重置…" label="确认重置密码" />
      <BackToSignIn model={model} />
    </LoginForm>
  );
}

function NameFields({ model }: { model: LoginWindowModel }) {
  const { fields, busy } = model;
  return (
    <div className="login-name-row">
      <RequiredInput
        aria-label="名字"
        placeholder="名字"
        value={fields.firstname}
        onChange={(event) => model.setFirstname(event.target.value)}
        maxLength={50}
        disabled={busy}
        autoComplete="given-name"
      />
      <Input
        aria-label="姓氏"
        placeholder="姓氏（选填）"
        value={fields.lastname}
        onChange={(event) => model.setLastname(event.target.value)}
        maxLength={50}
        disabled={busy}
        autoComplete="family-name"
      />
    </div>
  );
}

function FirstAdminForm({ model }: { model: LoginWindowModel }) {
  const { fields, busy, actions } = model;
  return (
    <LoginForm label="初始化管理员" action={actions.registerFirstAdmin}>
      <FormHeading title="初始化管理员" line="仅系统尚无管理员时可创建首位超级管理员" />
      <div className="login-field">
        <RequiredInput
          aria-label="管理员邮箱"
          placeholder="管理员邮箱"
          type="email"
          value={fields.account}
          onChange={(event) => model.setAccount(event.target.value)}
          disabled={busy}
          autoComplete="email"
        />
      </div>
      <NameFields model={model} />
      <PasswordPair
        model={model}
        first="设置登录密码"
        firstPlaceholder="设置登录密码"
        second="确认登录密码"
        secondPlaceholder="再次输入密码"
        toggle={['显示密码', '隐藏密码']}
      />
      <SubmitButton busy={busy} busyLabel="正在初始化…" label="创建并登录" />
      <BackToSignIn model={model} />
    </LoginForm>
  );
}

function InvitationTokenForm({ model }: { model: LoginWindowModel }) {
  const { fields, busy, showSecrets, actions } = model;
  return (
    <LoginForm label="邀请注册" action={actions.verifyInvitation}>
      <FormHeading title="邀请注册" line="粘贴超级管理员提供的一次性邀请令牌" />
      <SecretInput
        label="邀请令牌"
        placeholder="粘贴邀请令牌"
        value={fields.invitationToken}
        onChange={model.setInvitationToken}
        shown={showSecrets}
        onToggle={() => model.setShowSecrets(!showSecrets)}
        toggleLabels={['显示邀请令牌', '隐藏邀请令牌']}
        disabled={busy}
        autoComplete="off"
      />
      <p className="login-hint">邀请令牌等同一次性注册凭证，请勿转发给无关人员。</p>
      <SubmitButton
        busy={busy}
        disabled={fields.invitationToken.trim() === ''}
        busyLabel="正在验证邀请…"
        label="验证邀请"
      />
      <BackToSignIn model={model} prefix="已有管理员账号？" />
    </LoginForm>
  );
}

function InvitationRegisterForm({ model }: { model: LoginWindowModel }) {
  const { busy, actions, registrationInfo } = model;
  if (!registrationInfo) return null;
  return (
    <LoginForm label="设置账号资料" action={actions.registerInvitation}>
      <FormHeading
        title="设置账号资料"
        line={
          <>
            <span className="login-invitation-email">{registrationInfo.email}</span>
            <span> · 有效至 {formatInvitationExpiry(registrationInfo.invitationExpiresAt)}</span>
          </>
        }
      />
      <NameFields model={model} />
      <PasswordPair
        model={model}
        first="设置登录密码"
        firstPlaceholder="设置登录密码"
        second="确认登录密码"
        secondPlaceholder="再次输入密码"
        toggle={['显示密码', '隐藏密码']}
      />
      <div className="login-row">
        <Checkbox
          isSelected={model.remember}
          onChange={model.setRemember}
          isDisabled={busy}
          aria-label="保持登录"
        >
          在此设备保持登录
        </Checkbox>
        <span className="login-hint">密码需包含大小写字母和数字</span>
      </div>
      <SubmitButton busy={busy} busyLabel="正在创建账号…" label="完成注册并登录" />
      <footer className="login-footer">
        <span>邀请信息不正确？</span>
        <Button
          type="button"
          variant="link"
          size="sm"
          className="login-link"
          onPress={actions.openInvitation}
        >
          重新验证
        </Button>
      </footer>
    </LoginForm>
  );
}

function EntryOverlay({ model }: { model: LoginWindowModel }) {
  const { entryState, lastError, busy, actions } = model;
  if (entryState !== 'loading-resources' && entryState !== 'load-error') return null;
  const failed = entryState === 'load-error';
  const title = !failed
    ? '系统资源加载中…'
    : lastError?.retry === 'session'
      ? '登录状态校验失败'
      : '系统资源加载失败';
  return (
    <div
      className="login-overlay"
      role={failed ? 'alert' : 'status'}
      aria-live={failed ? 'assertive' : 'polite'}
      data-slot="login-overlay"
    >
      {!failed && <LoaderCircle className="login-spinner" aria-hidden="true" />}
      <p className="login-overlay-title">{title}</p>
      {failed && (
        <>
          {lastError && <p className="login-overlay-message">{lastError.message}</p>}
          <div className="login-overlay-actions">
            <Button onPress={() => void actions.retry()} isDisabled={busy}>
              重新加载
            </Button>
            <Button variant="outline" onPress={() => void actions.useOtherAccount()} isDisabled={busy}>
              使用其他账号
            </Button>
          </div>
        </>
      )}
    </div>
  );
}

function VersionBadge({ services }: { services: LoginServices }) {
  // The sign-in page's own version source and message bus, the shell's updater.
  const platform = useMemo(() => ({ ...shellUpdatePlatform, getVersion: services.getVersion }), [services]);
  return <AppUpdateControl surface="login" bus={services.messages} platform={platform} />;
}

function ModeForm({ model }: { model: LoginWindowModel }) {
  switch (model.mode) {
    case 'login':
      return <SignInForm model={model} />;
    case 'forgot-password':
      return <ForgotPasswordForm model={model} />;
    case 'reset-password':
      return <ResetPasswordForm model={model} />;
    case 'first-admin':
      return <FirstAdminForm model={model} />;
    case 'invitation-token':
      return <InvitationTokenForm model={model} />;
    case 'invitation-register':
      return <InvitationRegisterForm model={model} />;
  }
}

export function LoginWindowView({ services, hash }: { services: LoginServices; hash: string }) {
  const model = useLoginWindow(services, hash);
  const { setCloseConfirmOpen } = model;
  // Mounted from the first close request on, so that it can animate its own closing.
  const [exitAsked, setExitAsked] = useState(false);
  if (model.closeConfirmOpen && !exitAsked) setExitAsked(true);
  // The session check has answered; "idle" is the form waiting for the operator.
  useEffect(() => {
    if (model.entryState !== 'checking-session') markStartup('sign-in-session-checked');
    if (model.entryState === 'idle') markStartup('sign-in-form-usable');
  }, [model.entryState]);
  const covered = model.entryState === 'loading-resources' || model.entryState === 'load-error';
  return (
    <div className="app-window-frame">
      <div
        className="app-window-surface login-window"
        data-mode={model.mode}
        aria-busy={model.entryState === 'loading-resources'}
        data-slot="login-window"
      >
        <Hero
          services={services}
          compact={model.mode !== 'login'}
          onClose={() => setCloseConfirmOpen(true)}
        />
        <main className="login-content" inert={covered} aria-hidden={covered || undefined}>
          <ModeForm model={model} />
        </main>
        <Bubbles />
        <EntryOverlay model={model} />
        <VersionBadge services={services} />
      </div>
      {exitAsked && (
        <Suspense fallback={null}>
          <ExitConfirmDialog
            open={model.closeConfirmOpen}
            onOpenChange={setCloseConfirmOpen}
            onConfirm={() => void model.actions.confirmExit()}
          />
        </Suspense>
      )}
    </div>
  );
}
