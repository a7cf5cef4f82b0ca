// The editor's sections of each domain and the effect boundary shown in its header.
import type { ConfigurationDomainCode } from './configuration-types';

export interface ConfigurationSection {
  title: string;
  description: string;
  fields: string[];
}

export const configurationSections: Record<ConfigurationDomainCode, ConfigurationSection[]> = {
  INFRASTRUCTURE: [
    {
      title: '短信服务',
      description: '仅保存非敏感开关；供应商密钥不进入配置中心。',
      fields: ['smsServiceEnabled', 'smsProvider'],
    },
    {
      title: '正式域名与网络',
      description: '用于就绪检查，不会替代真实证书、DNS、CORS 或防火墙配置。',
      fields: [
        'officialDomain',
        'httpsEnabled',
        'dnsConfigured',
        'corsEnvironmentManaged',
        'firewallEnvironmentManaged',
      ],
    },
    {
      title: '基础依赖',
      description: 'Redis 固定参与整体就绪判定；对象存储与 ClamAV 是否必需由配置决定。',
      fields: ['redisRequired', 'objectStorageRequired', 'clamavRequired'],
    },
  ],
  CONTENT_RISK: [
    {
      title: '本地内容检查',
      description: '控制联系方式拦截；病毒扫描只有二期静态部署开关开启后才生效。',
      fields: ['contactInformationBlockingEnabled', 'clamavScanningEnabled'],
    },
    {
      title: '云内容审核',
      description: '当前仅记录配置，不会实际调用腾讯云审核接口。',
      fields: ['tencentTextModerationEnabled', 'tencentImageModerationEnabled'],
    },
  ],
  CATALOG: [
    {
      title: '价格门槛',
      description: '页面按人民币元填写，保存时精确换算为分，避免浮点金额误差。',
      fields: [
        'minimumPackagePriceMinor',
        'minimumCustomQuoteAmountMinor',
        'zeroPricePackageAllowed',
        'zeroCustomQuoteAllowed',
      ],
    },
    {
      title: '服务周期与快照',
      description: '约束商品服务时长，并控制订单是否保留目录与结算比例快照。',
      fields: ['maximumServiceDurationDays', 'orderSettlementRateRequired', 'snapshotCatalogVersionOnOrder'],
    },
  ],
  SECURITY_ACCOUNT: [
    {
      title: '老板注册方式',
      description: '开启自助注册时，账号密码或手机号注册至少保留一种。',
      fields: [
        'ownerSelfRegistrationEnabled',
        'ownerAccountPasswordRegistrationEnabled',
        'ownerPhoneRegistrationEnabled',
        'ownerPhoneRegistrationVerificationEnabled',
      ],
    },
    {
      title: '注册验证码',
      description: '短信验证码提供商尚未接入，这些字段当前仅保存预留配置。',
      fields: [
        'registrationOtpExpireSeconds',
        'registrationOtpMaxAttempts',
        'registrationOtpSendIntervalSeconds',
        'registrationOtpDailyLimit',
      ],
    },
    {
      title: '请求限流',
      description: 'IP 与设备按分钟跨实例共享计数；关闭开关仍保留平台不可关闭的安全硬上限。',
      fields: [
        'ipRateLimitEnabled',
        'ipRateLimitPerMinute',
        'deviceRateLimitEnabled',
        'deviceRateLimitPerMinute',
      ],
    },
    {
      title: '管理员登录限流',
      description: '按登录邮箱与来源 IP 共享计数，成功和失败的登录请求都会占用次数。',
      fields: ['adminLoginRateLimitMax', 'adminLoginRateLimitWindowMinutes'],
    },
    {
      title: '管理员邀请、令牌与会话',
      description: '管理员邀请有效期在创建时固化；登录令牌和后续会话检查读取其余参数。',
      fields: ['adminInvitationTtlDays', 'accessTokenTtlSeconds', 'refreshTokenTtlDays', 'maxActiveSessions'],
    },
    {
      title: '登录失败锁定',
      description: '老板端和打手端分别计算连续失败次数与锁定时间。',
      fields: [
        'ownerPasswordLoginMaxFailures',
        'ownerPasswordAccountLockMinutes',
        'serviceProviderLoginMaxFailures',
        'serviceProviderAccountLockMinutes',
        'temporaryPasswordMustChange',
      ],
    },
    {
      title: '支付密码锁定',
      description: '管理员支付密码连续验证失败达到上限后，按配置时长临时锁定。',
      fields: ['paymentPasswordMaxFailures', 'paymentPasswordLockMinutes'],
    },
    {
      title: '协议与外部验证',
      description: '协议版本必须使用 x.y.z；腾讯验证码当前只记录开关。',
      fields: [
        'agreementVersion',
        'privacyVersion',
        'exactAgreementVersionRequired',
        'tencentCaptchaEnabled',
      ],
    },
  ],
  REFERRAL_MARKETING: [
    {
      title: '推荐码',
      description: '控制推荐码生成、长度、字符类型和可修改性。',
      fields: [
        'referralCodeAutoGenerate',
        'referralCodeMinimumLength',
        'referralCodeNumericOnly',
        'referralCodeMutable',
      ],
    },
    {
      title: '首单佣金',
      description: '页面按百分比填写，保存时精确换算为基点。',
      fields: [
        'firstOrderCommissionRateBps',
        'commissionCalculationBase',
        'freezeUntilAfterSaleEnds',
        'firstOrderQualificationMode',
      ],
    },
    {
      title: '周结算批次',
      description: '控制每周批次时间及是否需要管理员确认。',
      fields: [
        'weeklySettlementBatchEnabled',
        'weeklySettlementWeekday',
        'weeklySettlementHour',
        'settlementBatchRequiresAdminConfirmation',
      ],
    },
  ],
  PAYMENT_SETTLEMENT: [
    {
      title: '结算比例与协作',
      description: '页面按百分比填写；多人协作份额在后端仍必须合计 10000 基点。',
      fields: [
        'orderSettlementRateRequired',
        'defaultServiceProviderPersonalRateBps',
        'layeredServiceProviderSettlementEnabled',
        'collaborationSharesRequired',
        'settlementHeldUntilAfterSaleEnds',
        'proportionalRefundReversalEnabled',
      ],
    },
    {
      title: '余额与支付宝',
      description: '控制支付渠道能力；渠道密钥和商户信息仍由环境变量管理。',
      fields: [
        'balancePaymentEnabled',
        'mixedBalancePaymentEnabled',
        'alipayEnabled',
        'alipayRefundEnabled',
        'alipayPayoutEnabled',
      ],
    },
    {
      title: '充值',
      description: '金额按元、费率按百分比填写；超时后由后续任务关闭待支付订单。',
      fields: [
        'rechargeFeeRateBps',
        'rechargeReversalAllowed',
        'minimumRechargeMinor',
        'maximumPendingRechargeOrders',
        'rechargePaymentTimeoutMinutes',
      ],
    },
    {
      title: '提现审批',
      description: '自动审批阈值必须低于双人复核阈值。',
      fields: [
        'withdrawalFeeRateBps',
        'withdrawalManualApprovalRequired',
        'withdrawalAutoApprovalThresholdMinor',
        'withdrawalApprovalPolicy',
        'minimumWithdrawalMinor',
      ],
    },
    {
      title: '高额复核与退款',
      description: '提现、退款、调账和资金划转必须纳入双人复核；退款按固定渠道和比例规则处理。',
      fields: [
        'dualApprovalThresholdMinor',
        'dualApprovalOperations',
        'mixedRefundAllocation',
        'refundReturnMode',
        'balanceValidity',
      ],
    },
  ],
  FILE_NOTIFICATION: [
    {
      title: '图片',
      description: '控制单图大小、单记录数量以及进度/完工最低图片数。',
      fields: [
        'maxImageSizeBytes',
        'maxImagesPerRecord',
        'completionMinimumImages',
        'progressMinimumImages',
        'allowedImageMimeTypes',
      ],
    },
    {
      title: '视频',
      description: '同时校验 MIME、编码、文件大小、时长和最低视频数。',
      fields: [
        'progressMinimumVideos',
        'completionMinimumVideos',
        'allowedVideoMimeTypes',
        'allowedVideoCodecs',
        'maxVideoSizeBytes',
        'maxVideoDurationSeconds',
      ],
    },
    {
      title: '音频',
      description: '控制聊天与业务附件中的音频类型、大小和时长。',
      fields: ['allowedAudioMimeTypes', 'maxAudioSizeBytes', 'maxAudioDurationSeconds'],
    },
    {
      title: '临时文件与导出',
      description: '下一轮清理、签名链接生成和导出请求读取这些限制。',
      fields: ['temporaryFileTtlHours', 'signedFileUrlTtlSeconds', 'exportMaxRows'],
    },
    {
      title: '通知归档',
      description: '只影响归档与保留任务；短信和腾讯推送当前不会发起外部请求。',
      fields: [
        'readNotificationRetentionDays',
        'financeAfterSaleReadNotificationRetentionDays',
        'unreadNotificationRetentionDays',
        'notificationArchiveOnly',
        'smsNotificationEnabled',
        'tencentPushEnabled',
      ],
    },
  ],
  ORDER_FULFILLMENT: [
    {
      title: '付款与老板验收',
      description: '提醒时间必须早于对应超时时间。',
      fields: [
        'pendingPaymentTimeoutMinutes',
        'pendingPaymentReminderMinutesBefore',
        'ownerAcceptanceTimeoutHours',
        'ownerAcceptanceReminderMinutesBefore',
      ],
    },
    {
      title: '派单与换人',
      description: '控制派单启动、接单确认、拒绝原因以及换人次数。',
      fields: [
        'serviceProviderAssignmentMode',
        'assignmentStartDelayMinutes',
        'serviceProviderAcceptanceTimeoutMinutes',
        'serviceProviderRejectionReasonRequired',
        'maxOrderReassignments',
        'afterSaleReworkCountsAsReassignment',
        'serviceProviderChangeRequestHours',
        'serviceProviderChangeReminderMinutesBefore',
      ],
    },
    {
      title: '进度与截止时间',
      description: '逾期提醒节点必须严格递增；调度器在下一轮任务读取。',
      fields: [
        'progressStaleHours',
        'standardProgressStaleHours',
        'customProgressStaleHours',
        'progressOverdueReminderMinutes',
        'progressOverdueAction',
        'deadlineWarningHours',
      ],
    },
    {
      title: '报价与客服初验',
      description: '报价、初验提醒都必须早于对应失效或超时时间。',
      fields: [
        'quoteExpiryMinutes',
        'quoteReminderMinutesBefore',
        'quoteRestoreAllowed',
        'quoteDescriptionRequired',
        'quoteServiceDurationRecalculationRequired',
        'platformReviewTimeoutMinutes',
        'platformReviewReminderMinutesBefore',
        'platformReviewAutoApprove',
        'platformReviewEscalationEnabled',
      ],
    },
    {
      title: '拒验与售后',
      description: '老板拒验达到最大次数时自动进入售后；固定动作不能在线绕过。',
      fields: [
        'ownerMaximumAcceptanceRejections',
        'firstOwnerRejectionAction',
        'repeatedOwnerRejectionAction',
        'finalOwnerRejectionAction',
        'afterSaleWindowHours',
        'paidCancellationHandling',
      ],
    },
  ],
  SERVICE_PROVIDER_REVIEW: [
    {
      title: '占单与等级控制',
      description: '控制打手并发占单和等级管理方式。',
      fields: ['maxConcurrentOrders', 'serviceProviderLevelManualOnly'],
    },
    {
      title: '评价与申诉',
      description: '控制评价窗口、修改次数、匿名规则和申诉上限。',
      fields: [
        'reviewWindowDays',
        'reviewEditWindowHours',
        'reviewMaximumEdits',
        'reviewDeletionAllowed',
        'reviewAppealWindowDays',
        'reviewAppealMaximumCount',
        'reviewAnonymousAllowed',
        'reviewAnonymousByDefault',
      ],
    },
    {
      title: '评分影响',
      description: '评分只能影响推荐和等级，不能直接影响派单或佣金。',
      fields: [
        'lowRatingAlertEnabled',
        'lowRatingAlertThreshold',
        'ratingAffectsRecommendation',
        'ratingAffectsLevel',
        'ratingAffectsAssignment',
        'ratingAffectsCommission',
        'recommendationSortOrder',
      ],
    },
    {
      title: '成长等级',
      description: '等级门槛从青铜 0 分开始严格递增；事件积分只影响新事件。',
      fields: [
        'growthAutoLevelEnabled',
        'growthMinimumPoints',
        'levelProtectionDays',
        'levelThresholds',
        'growthEventRules',
        'growthRuleChangesAffectNewEventsOnly',
      ],
    },
  ],
  OPERATIONS_GOVERNANCE: [
    {
      title: '调度与分布式租约',
      description: '下一轮调度读取频率；分布式租约为当前固定启用约束。',
      fields: [
        'schedulerDynamicFrequencyEnabled',
        'schedulerMinimumIntervalSeconds',
        'distributedLeaseEnabled',
        'distributedLeaseSeconds',
      ],
    },
    {
      title: 'Outbox 重试',
      description: '支付类最大重试次数不能小于普通 Outbox。',
      fields: ['outboxMaximumAttempts', 'paymentOutboxMaximumAttempts'],
    },
    {
      title: '维护模式与版本',
      description: '影响后续内部请求和客户端版本门槛检查。',
      fields: [
        'maintenanceMode',
        'appVersionControlEnabled',
        'minimumOwnerAppVersion',
        'minimumServiceProviderAppVersion',
      ],
    },
    {
      title: '数据归档',
      description: '控制各类记录归档年限；当前禁止物理删除归档数据。',
      fields: [
        'orderArchiveYears',
        'chatArchiveYears',
        'auditArchiveYears',
        'financeArchiveYears',
        'physicalDeleteArchivedRecords',
      ],
    },
  ],
  COMMUNICATION_SUPPORT: [
    {
      title: '通讯模式与消息',
      description: '控制消息写入能力、正文长度、图片/视频附件数量及后台主动会话可见范围。',
      fields: [
        'mode',
        'messageMaxLength',
        'allowedAttachmentTypes',
        'messageAttachmentMaxCount',
        'messageVideoMaxCount',
        'directConversationAccessMode',
      ],
    },
    {
      title: '实时连接',
      description: '新票据携带连接数与有效期；降低上限只阻止后续新连接。',
      fields: ['realtimeTicketTtlSeconds', 'connectionTtlSeconds', 'maxConnectionsPerAccount'],
    },
    {
      title: '客服 SLA',
      description: '超时只提醒和升级，不自动确认报价、售后或提现。',
      fields: [
        'supportSchedule',
        'firstResponseSlaMinutes',
        'quoteSlaMinutes',
        'afterSaleResponseSlaMinutes',
        'withdrawalReviewSlaMinutes',
        'slaAutomation',
      ],
    },
  ],
};

export const configurationEffectBoundaries: Record<ConfigurationDomainCode, string> = {
  INFRASTRUCTURE:
    '影响配置依赖就绪检查与文件安全链路；Redis 固定为认证硬依赖，连接地址、账号和密钥仍由运行环境管理。',
  CONTENT_RISK:
    '影响后续内容提交和文件上传检查；病毒扫描一期固定关闭，标记为“仅配置”的腾讯云审核开关目前不会发起外部请求。',
  CATALOG: '影响后续商品、套餐和自定义报价校验；已经生成的订单继续使用下单时保存的目录与价格快照。',
  SECURITY_ACCOUNT:
    '影响后续请求限流、管理员登录、老板注册、令牌签发、会话数量和协议确认；Gateway 最长约 5 秒刷新配置，当前已签发登录令牌不会被批量即时改写。',
  REFERRAL_MARKETING: '影响后续推荐码、首单识别、佣金冻结和周结算批次；已冻结的佣金记录保持既有快照。',
  PAYMENT_SETTLEMENT:
    '影响后续充值、支付、退款、提现、资金划转和结算计算；已有记录保存的金额、阈值和比例快照不会被直接覆盖。',
  FILE_NOTIFICATION:
    '影响后续图片、视频、音频上传、签名链接、导出和通知归档任务；已存文件不会因限制降低被自动删除。',
  ORDER_FULFILLMENT:
    '影响订单付款、派单、进度、报价、验收和售后命令；调度类字段从下一轮任务读取，部分规则会作用于进行中订单。',
  SERVICE_PROVIDER_REVIEW:
    '影响后续打手占单、评价、申诉、成长事件与推荐排序；成长规则变更只作用于新发生的事件。',
  OPERATIONS_GOVERNANCE: '影响下一轮调度、分布式租约、Outbox 重试、维护模式、版本门槛和归档任务。',
  COMMUNICATION_SUPPORT:
    '影响后续消息、附件、主动会话可见范围、实时票据、单账号连接数、连接有效期和客服 SLA 检查；降低连接数不会主动断开已有连接。',
};
