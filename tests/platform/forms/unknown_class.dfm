object UnknownClass: TUnknownClass
  object Timer: TTimer
    Interval = 100
    OnTimer = TimerTick
  end
  object OkButton: TButton
  end
end
